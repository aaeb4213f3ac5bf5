#include "Onboarding.h"

#include "HTTPClient.h"
#include "Landing.h"
#include "Log.h"
#include "Preferences.h"
#include "URLs.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>

namespace tollin {

namespace {

constexpr Logger kLog("onboarding");

const QString kDone = QStringLiteral("onboarding.done");
const QString kAnswers = QStringLiteral("onboarding.answers");
const QString kLeadSent = QStringLiteral("onboarding.leadSent");

// How one transfer of the lead ended: a status, or the failure's description.
struct LeadTransfer {
    std::optional<long> status;
    std::string failure;
    bool cancelled = false;
};

// The transfer on a pooled thread, so the main thread stays free. Kept out of the coroutine:
// g++ 12 mishandles lambdas inside a co_await expression.
QFuture<LeadTransfer> transferLead(HTTPRequest request, std::string body, CancelToken cancel)
{
    return QtConcurrent::run(
        [request = std::move(request), body = std::move(body), cancel = std::move(cancel)]() {
            LeadTransfer transfer;
            try {
                // The answer's body means nothing to us.
                transfer.status = HTTPClient().post(request, body, cancel).status;
            } catch (const CancelledError&) {
                transfer.cancelled = true;
            } catch (const std::exception& error) {
                transfer.failure = error.what();
            }
            return transfer;
        });
}

} // namespace

Onboarding::Onboarding(QSettings& preferences, bool screenshotMode, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_screenshotMode(screenshotMode)
{}

Onboarding::~Onboarding()
{
    m_cancel.cancel();
}

void Onboarding::finish(const OnboardingAnswers& answers)
{
    if (m_screenshotMode)
        return;
    ++m_generation;
    m_preferences.setValue(kDone, true);
    if (!answers.isEmptyDefault())
        m_preferences.setValue(kAnswers, QByteArray::fromStdString(encodedAnswers(answers)));
    m_preferences.remove(kLeadSent);
    // The answers may hold an e-mail address: never into a file others may read.
    Preferences::syncPrivately(m_preferences);
    startLead();
}

void Onboarding::reset()
{
    ++m_generation;
    m_preferences.remove(kDone);
    m_preferences.remove(kAnswers);
    m_preferences.remove(kLeadSent);
}

std::optional<OnboardingAnswers> Onboarding::storedAnswers() const
{
    const QVariant stored = m_preferences.value(kAnswers);
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return decodedAnswers(stored.toByteArray().toStdString());
}

std::optional<std::string> Onboarding::apiBase()
{
    const char* value = std::getenv("VANDREL_API_URL");
    if (!value)
        return std::nullopt;
    std::optional<URLReference> parsed = parseURLReference(value);
    if (!parsed)
        return std::nullopt;
    return parsed->text;
}

QCoro::Task<> Onboarding::sendLead()
{
    QPointer<Onboarding> self(this);
    const unsigned generation = m_generation;
    std::optional<OnboardingAnswers> answers;
    if (!m_screenshotMode && !m_preferences.value(kLeadSent).toBool())
        answers = storedAnswers();
    if (!answers || answers->email.empty()) {
        emit leadEnded();
        co_return;
    }
    const std::optional<std::string> base = apiBase();
    if (!base) {
        kLog.info("no lead service is set (VANDREL_API_URL), so the answers stay on this computer");
        emit leadEnded();
        co_return;
    }
    // The transfer would take an address without a scheme for plain http and carry the person's
    // address unencrypted to wherever that leads.
    if (const std::optional<URLReference> parsed = parseURLReference(*base);
        !parsed || parsed->scheme.empty()) {
        kLog.error("the lead was not left: the lead service's address (VANDREL_API_URL) names no "
                   "scheme");
        emit leadEnded();
        co_return;
    }

    HTTPRequest request{leadsAddress(*base),
                        {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                        m_leadTimeout};
    // The coroutine ends with this object even when the event loop no longer turns.
    Landing<LeadTransfer> transfer =
        landed(this, transferLead(std::move(request), leadBody(*answers), m_cancel));
    const std::optional<LeadTransfer> landing = co_await transfer;
    if (!landing || !self || landing->cancelled)
        co_return;
    const LeadTransfer& ended = *landing;

    bool settled = false;
    if (!ended.status) {
        kLog.error("the lead was not left: {}", ended.failure);
    } else if (*ended.status >= 200 && *ended.status <= 299) {
        settled = true;
    } else if (*ended.status == 422) {
        kLog.error("the control plane refused the lead");
        settled = true;
    } else {
        kLog.error("the lead was not left: HTTP {}", *ended.status);
    }
    // A finish or reset since the start owes a lead of its own, which this one does not settle.
    if (settled && m_generation == generation)
        m_preferences.setValue(kLeadSent, true);
    emit leadEnded();
}

void Onboarding::startLead()
{
    // Nothing waits for it: the task runs to its end on its own.
    sendLead();
}

} // namespace tollin
