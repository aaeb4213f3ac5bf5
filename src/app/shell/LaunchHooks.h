#pragma once

#include "Outcome.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tollin {

class SettingsStore;

// The hooks the launch hands to the workspace and the paper-search client. Each reads the
// settings and the keyring afresh at every call, so a secret saved or a setting changed later
// applies to the next agent or request.

using EnvironmentMap = std::map<std::string, std::string>;
// Reads one keyring account; none when the item is missing or cannot be read.
using SecretReader = std::function<std::optional<std::string>(std::string_view account)>;

// The keyring itself, through the Secret Service.
SecretReader keyringReader();

// The account's shell, else $SHELL, else /bin/sh.
std::string loginShellPath();

// The OpenAlex key from the keyring, or none.
std::optional<std::string> openAlexKey(const SecretReader& secrets);

// The secrets the lab tools server gets in its environment: HF_TOKEN and OPENALEX_API_KEY, each
// only when the keyring holds it.
EnvironmentMap makeToolSecrets(const SecretReader& secrets);

// What the agent receives of a captured (or fallback) environment: without the *_API_KEY
// variables unless passing them is allowed, and with the keyring's HF_TOKEN whatever that says.
EnvironmentMap agentEnvironment(EnvironmentMap environment, bool passAPIKeys,
                                const SecretReader& secrets);

// The environment of every agent process: the login shell's (captured within the time limit,
// else the process's own with the usual tool folders on PATH), then agentEnvironment. Called on
// the main thread, where the settings store is read; the completion runs on a worker thread.
using AgentEnvironmentProvider = std::function<void(OutcomeHandler<EnvironmentMap> completion)>;
AgentEnvironmentProvider shellEnvironmentProvider(const SettingsStore& settings,
                                                  SecretReader secrets,
                                                  double timeoutSeconds = 5);

} // namespace tollin

namespace tollin {

// Writes a newly chosen default agent as agents.default of settings.toml (nothing while the file
// has a problem: the store refuses single-setting writes then); false when refused. Nothing is
// written when the settings in force already name that agent.
bool rememberDefaultHarness(SettingsStore& settings, const std::string& harnessName);

} // namespace tollin
