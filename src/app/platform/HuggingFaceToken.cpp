#include "HuggingFaceToken.h"

#include "HTTPClient.h"
#include "Keychain.h"
#include "Paths.h"

#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

namespace tollin {

std::string HuggingFaceToken::siteURL()
{
    std::string base = "https://huggingface.co";
    if (auto configured = environmentValue("TOLLIN_HUGGINGFACE_URL");
        configured && !configured->empty())
        base = *configured;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string HuggingFaceToken::whoamiURL()
{
    return siteURL() + "/api/whoami-v2";
}

HuggingFaceToken::Outcome HuggingFaceToken::checkNow(const std::string& token,
                                                     std::chrono::seconds idleTimeout)
{
    using Kind = Outcome::Kind;
    if (holdsControlCharacter(token))
        return {Kind::rejected, {}};

    HTTPResponse response;
    try {
        HTTPRequest request{whoamiURL(), {{"Authorization", "Bearer " + token}}, idleTimeout};
        request.bodyLimit = 1024 * 1024; // a name and a few fields
        // Only the endpoint's own answer tells about the token. Followed to another host, the
        // request would arrive there without it, and that host's refusal or name would be taken
        // for Hugging Face's word on the token.
        request.followsRedirects = false;
        response = HTTPClient().get(request);
    } catch (const HTTPBodyTooLargeError& error) {
        // Only a 200's body is read: a refusal stays a refusal however long its page.
        response.status = error.status() == 200 ? 0 : error.status();
    } catch (const std::exception&) {
        return {Kind::unreachable, {}};
    }

    if (response.status == 401 || response.status == 403)
        return {Kind::rejected, {}};
    if (response.status != 200)
        return {Kind::unreachable, {}};
    nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
        return {Kind::unreachable, {}};
    return {Kind::signedIn, body["name"].get<std::string>()};
}

QFuture<HuggingFaceToken::Outcome> HuggingFaceToken::check(const QString& token,
                                                           std::chrono::seconds idleTimeout)
{
    return QtConcurrent::run(
        [token = token.toStdString(), idleTimeout] { return checkNow(token, idleTimeout); });
}

} // namespace tollin
