#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// GLib's own declaration, repeated so that callers need not see GIO.
typedef struct _GCancellable GCancellable;

namespace tollin {

// The person's two secrets (the Hugging Face token, the OpenAlex key) in their keyring, through
// the Secret Service. An item is found by two attributes, the service and the account; the account
// is also the name of the environment variable the secret is handed on under. Never in
// settings.toml or the preferences.
//
// Every call blocks its thread until the keyring answers, the time limit passes or the cancellable
// is cancelled (from any thread), whichever comes first: a locked keyring waiting on its prompt or
// a Secret Service that never replies ends in a Failure, never in a thread stuck for good. Any
// thread; the main thread should use KeyringWorker.
class Keychain {
public:
    static constexpr std::string_view service = "xyz.vandrellabs.tollin";
    static constexpr std::string_view huggingFaceAccount = "HF_TOKEN";
    static constexpr std::string_view huggingFaceLabel = "Vandrel Tollin: Hugging Face token";
    static constexpr std::string_view openAlexLabel = "Vandrel Tollin: OpenAlex key";
    // Long enough for a person to answer the keyring's unlock prompt.
    static constexpr std::chrono::milliseconds defaultLimit{30000};
    // The paper-search client's own name for its key.
    static std::string_view openAlexAccount();

    // The keyring did not do what it was asked; the message is meant to be shown inside the
    // caller's own sentence.
    class Failure : public std::runtime_error {
    public:
        enum class Kind {
            refused,  // the Secret Service answered with an error (or none is there)
            timedOut, // no answer within the limit
            cancelled // the caller's cancellable was cancelled
        };
        Failure(int code, const std::string& message, Kind kind = Kind::refused);
        int code() const { return m_code; }
        Kind kind() const { return m_kind; }

    private:
        int m_code;
        Kind m_kind;
    };

    // The secret, or none when the account has no item (or its data is not UTF-8 text). Throws
    // Failure when the keyring could not be asked, so that "no secret" is never a guess.
    static std::optional<std::string> read(std::string_view account,
                                           GCancellable* cancellable = nullptr,
                                           std::chrono::milliseconds limit = defaultLimit);
    // Stores the secret under the account with the label, replacing the account's item in place,
    // so a failed save leaves the previous secret as it was. Throws Failure.
    static void save(std::string_view value, std::string_view account, std::string_view label,
                     GCancellable* cancellable = nullptr,
                     std::chrono::milliseconds limit = defaultLimit);
    // Removes the account's item; returns whether there was one. A missing item is no failure,
    // every other trouble throws Failure (the item may still be there).
    static bool remove(std::string_view account, GCancellable* cancellable = nullptr,
                       std::chrono::milliseconds limit = defaultLimit);
};

// Whether the UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F): a
// secret never does, and one that did could end the header or the line it travels in.
bool holdsControlCharacter(std::string_view text);

} // namespace tollin
