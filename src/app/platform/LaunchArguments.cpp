/*
 * Keeps the process's arguments in one shared list and answers the screenshot mode's questions
 * from it. setLaunchArguments fills the list and the other functions search it afresh on each
 * call, so one that runs earlier finds its flag absent. Numeric flags go through argumentAfter and
 * then decimalInteger, and text that fails either step counts as 0.
 */
#include "LaunchArguments.h"

#include "Paths.h"

#include <array>
#include <charconv>
#include <string>

namespace tollin {

namespace {

QStringList& storedArguments()
{
    static QStringList arguments;
    return arguments;
}

constexpr std::array<const char*, 3> kDemoFolderNames = {"vandrel-tollin", "vandrel-labs-models",
                                                         "rubric"};

} // namespace

void setLaunchArguments(QStringList arguments)
{
    storedArguments() = std::move(arguments);
}

const QStringList& launchArguments()
{
    return storedArguments();
}

std::optional<QString> argumentAfter(const QString& flag)
{
    const QStringList& arguments = launchArguments();
    const qsizetype at = arguments.indexOf(flag);
    // With three arguments and the flag at index 2, at + 1 is 3, which is past the end, so the
    // answer is none.
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments[at + 1];
}

bool hasLaunchArgument(const QString& flag)
{
    return launchArguments().contains(flag);
}

std::optional<QString> screenshotScene()
{
    if (!environmentValue("TOLLIN_DATABASE_PATH"))
        return std::nullopt;
    return argumentAfter(QStringLiteral("--tollin-screen"));
}

std::optional<std::int64_t> decimalInteger(const QString& text)
{
    std::string bytes = text.toStdString();
    std::string_view digits = bytes;
    // from_chars takes a minus but no plus; a plus must still be followed by a digit.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Once a plus is dropped, from_chars would still take a minus, so "+-5" is turned away here,
    // as is a lone "+".
    if (digits.empty() || (digits.front() == '-' && bytes.front() == '+'))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: "12x" parses to 12 without an error but stops before the x, while a
    // number too large for 64 bits sets the error.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::int64_t screenshotCreateFolders()
{
    std::optional<QString> text = argumentAfter(QStringLiteral("--tollin-create-folders"));
    std::optional<std::int64_t> count = text ? decimalInteger(*text) : std::nullopt;
    // A negative count asks for no folders.
    return count && *count > 0 ? *count : 0;
}

std::vector<std::filesystem::path> screenshotFolders(std::int64_t count)
{
    std::vector<std::filesystem::path> folders;
    for (std::int64_t index = 0; index < count && index < std::int64_t(kDemoFolderNames.size());
         ++index)
        folders.push_back(homeFolder() / "Development" / kDemoFolderNames[size_t(index)]);
    return folders;
}

int screenshotOnboardingStep()
{
    constexpr std::int64_t kLastStep = 5;
    std::optional<QString> text = argumentAfter(QStringLiteral("--tollin-onboarding-step"));
    std::optional<std::int64_t> step = text ? decimalInteger(*text) : std::nullopt;
    // The range is tested in 64 bits before narrowing, so 4294967297 gives 0 and not the 1 that a
    // cast to int would leave.
    return step && *step >= 0 && *step <= kLastStep ? int(*step) : 0;
}

} // namespace tollin
