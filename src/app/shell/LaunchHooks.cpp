#include "LaunchHooks.h"

#include "Keychain.h"
#include "Log.h"
#include "Process.h"
#include "SettingsStore.h"
#include "ShellEnvironment.h"

#include <chrono>
#include <cstdlib>

namespace tollin {

namespace {

constexpr Logger kLog("launch");

} // namespace

SecretReader keyringReader()
{
    return [](std::string_view account) -> std::optional<std::string> {
        try {
            return Keychain::read(account);
        } catch (const Keychain::Failure& failure) {
            // Agents and searches go on without the secret; the person sees why in the log.
            kLog.error("could not read {} from the keyring: {}", account, failure.what());
            return std::nullopt;
        }
    };
}

std::string loginShellPath()
{
    return ShellEnvironment::loginShell();
}

std::optional<std::string> openAlexKey(const SecretReader& secrets)
{
    return secrets(Keychain::openAlexAccount());
}

EnvironmentMap makeToolSecrets(const SecretReader& secrets)
{
    EnvironmentMap result;
    if (auto token = secrets(Keychain::huggingFaceAccount))
        result["HF_TOKEN"] = *token;
    if (auto key = secrets(Keychain::openAlexAccount()))
        result["OPENALEX_API_KEY"] = *key;
    return result;
}

EnvironmentMap agentEnvironment(EnvironmentMap environment, bool passAPIKeys,
                                const SecretReader& secrets)
{
    if (!passAPIKeys) {
        constexpr std::string_view suffix = "_API_KEY";
        std::erase_if(environment, [&](const auto& entry) {
            return std::string_view(entry.first).ends_with(suffix);
        });
    }
    if (auto token = secrets(Keychain::huggingFaceAccount))
        environment["HF_TOKEN"] = *token;
    return environment;
}

AgentEnvironmentProvider shellEnvironmentProvider(const SettingsStore& settings,
                                                  SecretReader secrets, double timeoutSeconds)
{
    return [&settings, secrets = std::move(secrets),
            timeoutSeconds](OutcomeHandler<EnvironmentMap> completion) {
        // The store belongs to the main thread: its setting is taken before the capture leaves it.
        const bool passAPIKeys = settings.settings().passAPIKeys;
        ShellEnvironment::resolve(
            loginShellPath(), processEnvironment(),
            std::chrono::duration<double>(timeoutSeconds),
            [passAPIKeys, secrets, completion = std::move(completion)](
                Outcome<EnvironmentMap> outcome) mutable {
                // A failed or slow capture is not worth a word: the agent still gets a usable
                // PATH from the process's own environment, read afresh.
                EnvironmentMap environment = outcome.succeeded()
                                                 ? std::move(outcome.value())
                                                 : ShellEnvironment::fallback(processEnvironment());
                completion(Outcome<EnvironmentMap>::success(
                    agentEnvironment(std::move(environment), passAPIKeys, secrets)));
            });
    };
}

} // namespace tollin

namespace tollin {

bool rememberDefaultHarness(SettingsStore& settings, const std::string& harnessName)
{
    // The settings in force already name this agent: the new default came from the file, as
    // written by hand or put in place of a name that is no agent. The file stays as it is, so a
    // wrong name the person typed stays before them with its warning rather than being replaced.
    if (settings.settings().defaultAgent == harnessName)
        return true;
    // A refusal comes back as the sentence saying why; the caller only needs to know it was one.
    return !settings
                .setSetting(TollinSettings::Key::defaultAgent, TollinSettings::Value(harnessName))
                .has_value();
}

} // namespace tollin
