#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

namespace tollin {

// The application preferences that several views share, with a signal for each key, so that a
// view showing one follows at once when another view writes it. Writes of an equal value are
// silent. Main thread only.
class PreferenceStore : public QObject {
    Q_OBJECT

public:
    // The application's own preferences file (Preferences::file()).
    static PreferenceStore& shared();
    // Over any settings object; tests give one of their own.
    explicit PreferenceStore(std::unique_ptr<QSettings> settings, QObject* parent = nullptr);
    ~PreferenceStore() override;

    // "showsExperiments": whether the conversation screen shows its side panel; true at first.
    bool showsExperiments() const;
    void setShowsExperiments(bool value);
    // "sidePanelTab": the raw value of the side panel's tab; "experiments" at first.
    QString sidePanelTab() const;
    void setSidePanelTab(const QString& value);

    // "huggingFaceAccount": the Hugging Face account name the last token check reported; empty
    // at first and after a removal.
    QString huggingFaceAccount() const;
    void setHuggingFaceAccount(const QString& value);

    // "experimentListHeight": the experiment list's height while a node is selected, 84 to 640
    // points; 260 at first, and a stored value outside the range reads as its nearest end.
    double experimentListHeight() const;
    void setExperimentListHeight(double value);

    // Writes what was changed to the file now rather than at the next event loop turn.
    void sync() { m_settings->sync(); }

signals:
    void showsExperimentsChanged();
    void sidePanelTabChanged();
    void huggingFaceAccountChanged();
    void experimentListHeightChanged();

private:
    // Stores a value that differs from the one read and tells the key's listeners.
    void write(const QString& key, const QVariant& value, void (PreferenceStore::*changed)());

    std::unique_ptr<QSettings> m_settings;
};

} // namespace tollin
