#include "Alerts.h"

#include "Log.h"
#include "PowerSource.h"
#include "Sound.h"
#include "Text.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

#include <chrono>

namespace tollin {

namespace {

const Logger kLog("alerts");

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");

constexpr auto kTickInterval = std::chrono::seconds(5);

// Bodies may hold markup on servers that read it; texts from data must show as they stand.
std::string escapedMarkup(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A text from data goes into a notification on one line and cut short: a summary is one line, a
// server shows a body's first lines only (and a run's outcome comes after its node's title), and
// a title of megabytes would be carried to the server and laid out there whole.
constexpr std::size_t kShownCharacters = 100;

std::string shown(std::string_view text)
{
    std::string line = trimmedWhitespace(onOneLine(text));
    if (line.size() <= kShownCharacters)
        return line;
    const std::vector<std::string_view> characters = graphemeClusters(line);
    if (characters.size() <= kShownCharacters)
        return line;
    const std::string_view last = characters[kShownCharacters - 1];
    const std::string_view kept(line.data(), last.data() + last.size() - line.data());
    return trimmedWhitespace(kept) + "\u2026";
}

std::string turnBody(const std::string& agent, const StopReason& reason)
{
    using Case = StopReason::Case;
    switch (reason.kind()) {
    case Case::maxTokens:
    case Case::maxTurnRequests:
        return agent + " stopped at its limit for one turn.";
    case Case::refusal:
        return agent + " declined.";
    default:
        return agent + " finished its turn.";
    }
}

std::string runOutcome(const Run& run)
{
    switch (run.status) {
    case Run::Status::succeeded:
        return "succeeded";
    case Run::Status::cancelled:
        return "was stopped";
    default:
        return run.exitCode ? "failed with exit code " + std::to_string(*run.exitCode) : "failed";
    }
}

} // namespace

Alerts::Alerts(AlertsHooks hooks, QDBusConnection sessionBus, QDBusConnection systemBus,
               QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_sessionBus(std::move(sessionBus)),
      m_systemBus(std::move(systemBus))
{
    if (!m_hooks.playSound)
        m_hooks.playSound = [](const std::string& name) { Sound::play(name); };
    m_sessionBus.connect(kNotifications, kNotificationsPath, kNotifications,
                         QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    m_sessionBus.connect(kNotifications, kNotificationsPath, kNotifications,
                         QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint)));
    auto* watcher = new QDBusServiceWatcher(kNotifications, m_sessionBus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &Alerts::serverChanged);
}

void Alerts::start()
{
    QPointer<Alerts> self(this);
    m_hooks.setTurnEndHook([self](const std::string& conversationID, StopReason reason) {
        if (self)
            self->turnEnded(conversationID, reason);
    });
    tick();
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickInterval);
    connect(m_timer, &QTimer::timeout, this, &Alerts::tick);
    m_timer->start();
}

void Alerts::turnEnded(const std::string& conversationID, const StopReason& reason)
{
    const TollinSettings settings = m_hooks.settings();
    // The sound plays for every turn, a cancelled one too, whether or not anything is posted.
    if (settings.sound != "none")
        m_hooks.playSound(settings.sound);
    if (!settings.notifyTurns || m_hooks.applicationIsActive())
        return;
    if (reason.kind() == StopReason::Case::cancelled)
        return;
    std::optional<std::string> title = m_hooks.conversationTitle(conversationID);
    if (!title)
        return;
    const std::string agent = m_hooks.liveAgentName(conversationID).value_or("The agent");
    post(shown(*title), turnBody(agent, reason), conversationID);
}

void Alerts::tick()
{
    std::optional<std::vector<Run>> runs = m_hooks.activeRuns();
    const TollinSettings settings = m_hooks.settings();
    // A store that cannot be read says nothing about which runs ended: keep the set, so that a
    // run ending now is still seen at the next tick that reads. Keeping awake still follows the
    // setting and the agents, with no run counted as going.
    if (!runs) {
        kLog.debug("could not read the runs in flight; no run notifications this round");
    } else {
        std::set<std::string> inFlight;
        for (const Run& run : *runs)
            inFlight.insert(run.id);
        std::set<std::string> going = inFlight;
        if (m_going && settings.notifyRuns) {
            // A run whose supervisor died is left out of the runs in flight while its row still
            // says queued or running; it stays watched until its end is written down.
            for (const std::string& id : *m_going)
                if (!inFlight.count(id) && !runFinished(id))
                    going.insert(id);
        }
        m_going = std::move(going);
    }
    const bool runsGoing = runs && !runs->empty();
    keepAwake(settings.stayAwake && (runsGoing || m_hooks.hasWorkingAgent()));
}

bool Alerts::runFinished(const std::string& runID)
{
    std::optional<AlertsHooks::RunDetails> details = m_hooks.runDetails(runID);
    if (!details)
        return true;
    const Run& run = details->run;
    if (run.status == Run::Status::queued || run.status == Run::Status::running)
        return false;
    const std::string experiment = details->node ? shown(details->node->title) : "an experiment";
    const std::string title = shown(m_hooks.projectName(run.projectID).value_or("Tollin"));
    post(title,
         "Run " + std::to_string(run.number) + " of " + experiment + " " + runOutcome(run) + ".",
         std::nullopt);
    return true;
}

void Alerts::post(const std::string& title, const std::string& body,
                  const std::optional<std::string>& conversationID)
{
    Notification notification{title, body, conversationID};
    if (m_bodyMarkup) {
        deliver(notification);
        return;
    }
    m_waiting.push_back(std::move(notification));
    if (m_asked)
        return;
    m_asked = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        kNotifications, kNotificationsPath, kNotifications, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_sessionBus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        // Without an answer the body is sent as plain text all the same.
        m_bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        std::vector<Notification> waiting = std::move(m_waiting);
        m_waiting.clear();
        for (const Notification& each : waiting)
            deliver(each);
        w->deleteLater();
    });
}

void Alerts::deliver(const Notification& notification)
{
    const std::string body =
        m_bodyMarkup.value_or(false) ? escapedMarkup(notification.body) : notification.body;
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true); // the completion sound is our own
    QDBusMessage notify = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath,
                                                         kNotifications, QStringLiteral("Notify"));
    notify << QStringLiteral("Vandrel Tollin") << uint(0) << QString()
           << QString::fromStdString(notification.title) << QString::fromStdString(body)
           << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_sessionBus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, conversationID = notification.conversationID](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<uint> reply = *w;
                if (reply.isError())
                    kLog.error("could not notify: {}", reply.error().message().toStdString());
                else
                    m_posted[reply.value()] = conversationID;
                w->deleteLater();
            });
}

void Alerts::actionInvoked(uint id, const QString&)
{
    auto posted = m_posted.find(id);
    if (posted == m_posted.end())
        return; // another application's notification
    std::optional<std::string> conversationID = posted->second;
    m_hooks.activateApplication();
    // A conversation gone since (its project removed) would open as an empty screen.
    if (conversationID && m_hooks.conversationTitle(*conversationID))
        m_hooks.openConversation(*conversationID);
}

void Alerts::notificationClosed(uint id, uint)
{
    m_posted.erase(id);
}

void Alerts::serverChanged()
{
    // Our notifications went with the server that showed them, and the next one counts its ids
    // afresh: an id kept from before would be another program's notification. What the new
    // server reads is asked again, unless an ask is under way.
    m_posted.clear();
    if (m_waiting.empty()) {
        m_asked = false;
        m_bodyMarkup.reset();
    }
}

void Alerts::keepAwake(bool wish)
{
    if (wish && powerAllows()) {
        m_wantsInhibitor = true;
        if (m_inhibitor || m_inhibiting)
            return;
        m_inhibiting = true;
        QDBusMessage inhibit = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager,
                                                              QStringLiteral("Inhibit"));
        inhibit << QStringLiteral("idle") << QStringLiteral("Vandrel Tollin")
                << QStringLiteral("an agent or a run is working") << QStringLiteral("block");
        auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(inhibit), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) {
                    m_inhibiting = false;
                    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                    // A failure is tried again at the next tick. A wish that ended while the
                    // call was under way lets the descriptor go at once, which releases it.
                    if (!reply.isError() && reply.value().isValid() && m_wantsInhibitor)
                        m_inhibitor = reply.value();
                    w->deleteLater();
                });
        return;
    }
    m_wantsInhibitor = false;
    m_inhibitor.reset(); // closing our descriptor ends the inhibitor
}

bool Alerts::powerAllows() const
{
    return PowerSource::allowsKeepAwake(m_powerSupplies);
}

} // namespace tollin
