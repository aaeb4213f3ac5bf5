#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tollin {

// The person's two secrets (the Hugging Face token, the OpenAlex key) in their keyring, through
// the Secret Service. An item is found by two attributes, the service and the account; the account
// is also the name of the environment variable the secret is handed on under. Never in
// settings.toml or the preferences. Synchronous; any thread.
class Keychain {
public:
    static constexpr std::string_view service = "xyz.vandrellabs.tollin";
    static constexpr std::string_view huggingFaceAccount = "HF_TOKEN";
    static constexpr std::string_view huggingFaceLabel = "Vandrel Tollin: Hugging Face token";
    static constexpr std::string_view openAlexLabel = "Vandrel Tollin: OpenAlex key";
    // The paper-search client's own name for its key.
    static std::string_view openAlexAccount();

    // The keyring did not keep a secret; the message is meant to be shown inside the caller's
    // own sentence.
    class Failure : public std::runtime_error {
    public:
        Failure(int code, const std::string& message);
        int code() const { return m_code; }

    private:
        int m_code;
    };

    // The secret, or none: a missing item and every failure read alike.
    static std::optional<std::string> read(std::string_view account);
    // Stores the secret under the account with the label, replacing the account's item in place,
    // so a failed save leaves the previous secret as it was. Throws Failure.
    static void save(std::string_view value, std::string_view account, std::string_view label);
    // Removes the account's item; a missing item and a failure are ignored.
    static void remove(std::string_view account);
};

} // namespace tollin
