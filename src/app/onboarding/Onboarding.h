#pragma once

#include "Cancellation.h"
#include "OnboardingAnswers.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <optional>
#include <string>

class QSettings;

namespace tollin {

// The introduction's record in the preferences: whether it was finished ("onboarding.done"),
// what was answered ("onboarding.answers") and whether the answers reached the lead service
// ("onboarding.leadSent"); and the one-time lead request. One per application. In the
// screenshot mode finishing records nothing and no lead is sent. Main thread only.
class Onboarding : public QObject {
    Q_OBJECT

public:
    Onboarding(QSettings& preferences, bool screenshotMode, QObject* parent = nullptr);
    // A lead request under way is cancelled; its outcome is dropped.
    ~Onboarding() override;

    // Records that the introduction was done, keeps the answers unless they are the empty
    // default, forgets that a lead was sent and starts sending it without waiting.
    void finish(const OnboardingAnswers& answers);
    // Forgets all three, as on the first start. Also in the screenshot mode.
    void reset();
    // The stored answers; none when nothing readable is stored.
    std::optional<OnboardingAnswers> storedAnswers() const;

    // Sends the stored answers to the lead service once, when an address was given and the lead
    // was neither taken nor refused yet. Never fails; its outcome goes to the preferences and the
    // log only.
    QCoro::Task<> sendLead();
    // Starts sendLead without waiting for it.
    void startLead();

    // The lead service's base address: VANDREL_API_URL when it is set and parses as a URL. There
    // is no built-in address, so without it personal answers go nowhere. One without a scheme
    // ("leads.example.org") is taken here but sends nothing: sendLead logs it as a failed send.
    static std::optional<std::string> apiBase();
    // How long the transfer may go without a byte before it fails; 60 seconds.
    void setLeadTimeout(std::chrono::seconds timeout) { m_leadTimeout = timeout; }

signals:
    // A sendLead call has returned, whatever it did.
    void leadEnded();

private:
    QSettings& m_preferences;
    bool m_screenshotMode;
    // Every finish and reset moves it on, so a send that began before does not mark the answers
    // of a later introduction as sent.
    unsigned m_generation = 0;
    CancelToken m_cancel;
    std::chrono::seconds m_leadTimeout{60};
};

} // namespace tollin
