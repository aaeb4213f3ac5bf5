#pragma once

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tollin {

// The launch arguments of the screenshot mode (`--tollin-…`). They are read from a copy of the
// process's arguments taken at the start of main, before the Qt application removes the options
// it understands itself.

// Keeps a copy of the process's arguments; main calls it first. Until then there are none.
void setLaunchArguments(QStringList arguments);
const QStringList& launchArguments();

// The argument after the first one equal to the flag (the program path is searched too), or none
// when the flag is absent or last. A value that looks like a flag is still the value.
std::optional<QString> argumentAfter(const QString& flag);
// Whether the bare flag occurs anywhere among the arguments.
bool hasLaunchArgument(const QString& flag);

// The scene of the screenshot mode, or none when the mode is off: it is on only with
// TOLLIN_DATABASE_PATH in the environment (any value, empty too), so demo data never lands in the
// person's own database.
std::optional<QString> screenshotScene();

// --tollin-create-folders as a whole decimal number; 0 when absent, not such a number, or negative.
std::int64_t screenshotCreateFolders();
// The first min(count, 3) demo folders, "<home>/Development/<name>".
std::vector<std::filesystem::path> screenshotFolders(std::int64_t count);
// --tollin-onboarding-step as the introduction's step number 0 (lab) to 5 (starter); 0 when absent
// or out of that range.
int screenshotOnboardingStep();

// A strict decimal integer: an optional sign, then digits only, fitting in 64 bits.
std::optional<std::int64_t> decimalInteger(const QString& text);

} // namespace tollin
