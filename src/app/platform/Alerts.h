#pragma once

#include "Experiment.h"
#include "PromptParams.h"
#include "TollinSettings.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tollin {

// What the notifier needs of the rest of the application; the workspace and the shell fill these
// in. Each is called on the main thread.
struct AlertsHooks {
    using TurnEndHandler = std::function<void(const std::string& conversationID, StopReason)>;
    struct RunDetails {
        Run run;
        std::optional<Experiment> node; // none when the node cannot be read
    };

    std::function<TollinSettings()> settings; // read at every event, never kept
    // Every queued or running run; none when the store cannot be read.
    std::function<std::optional<std::vector<Run>>()> activeRuns;
    std::function<std::optional<RunDetails>(const std::string& runID)> runDetails;
    std::function<std::optional<std::string>(const std::string& projectID)> projectName;
    std::function<std::optional<std::string>(const std::string& conversationID)> conversationTitle;
    // The agent of the conversation's live session; none without one.
    std::function<std::optional<std::string>(const std::string& conversationID)> liveAgentName;
    std::function<bool()> hasWorkingAgent;
    std::function<void(const std::string& conversationID)> openConversation;
    // Installs the handler as the workspace's turn-end hook, replacing the one before.
    std::function<void(TurnEndHandler)> setTurnEndHook;
    std::function<bool()> applicationIsActive;                   // the window is in front
    std::function<void()> activateApplication;                   // raises the window
    std::function<void(const std::string& soundName)> playSound; // empty: the sound theme
};

// Speaks to the person outside the window: the completion sound when a turn ends, a desktop
// notification when a turn ends in the background or a run ends, the conversation opened when a
// notification is clicked, and the computer kept awake (logind's idle inhibitor) while an agent or
// a run works and the settings ask for it. Lives for the whole run. Main thread only.
class Alerts : public QObject {
    Q_OBJECT

public:
    // Notifications go over the session bus, the inhibitor over the system bus.
    Alerts(AlertsHooks hooks, QDBusConnection sessionBus, QDBusConnection systemBus,
           QObject* parent = nullptr);

    // Installs the turn-end hook, ticks once and then every 5 seconds.
    void start();
    void turnEnded(const std::string& conversationID, const StopReason& reason);
    // One poll: notifications of runs that left the set in flight, then keep-awake.
    void tick();
    // Notifies the end of a run that left the set in flight; false while its row has no end yet.
    bool runFinished(const std::string& runID);
    // Posts a notification and returns at once; a conversation makes a click open it.
    void post(const std::string& title, const std::string& body,
              const std::optional<std::string>& conversationID);
    void keepAwake(bool wish);
    bool powerAllows() const;

    bool holdsInhibitor() const { return m_inhibitor.has_value(); }
    // For tests: a power-supply folder of fixtures in place of the kernel's.
    void setPowerSupplies(std::filesystem::path folder) { m_powerSupplies = std::move(folder); }

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);
    // The notification server's name went to another owner, or to none.
    void serverChanged();

private:
    struct Notification {
        std::string title;
        std::string body;
        std::optional<std::string> conversationID;
    };

    void deliver(const Notification& notification);

    AlertsHooks m_hooks;
    QDBusConnection m_sessionBus;
    QDBusConnection m_systemBus;
    QTimer* m_timer = nullptr;
    std::optional<std::set<std::string>> m_going;
    std::filesystem::path m_powerSupplies = "/sys/class/power_supply";

    // The capabilities are asked once, before the first notification; posts made meanwhile wait.
    bool m_asked = false;
    std::optional<bool> m_bodyMarkup;
    std::vector<Notification> m_waiting;
    // Notifications on screen, by the server's id, with the conversation a click opens.
    std::map<uint, std::optional<std::string>> m_posted;

    std::optional<QDBusUnixFileDescriptor> m_inhibitor; // held while its descriptor is open
    bool m_inhibiting = false;                          // an Inhibit call is under way
    bool m_wantsInhibitor = false;
};

} // namespace tollin
