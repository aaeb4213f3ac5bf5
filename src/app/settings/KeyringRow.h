#pragma once

#include "KeyringWorker.h"
#include "SettingControl.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tollin {

class PreferenceStore;
class SettingText;

// The underlined link under a keyring row's texts, opening a page of the site in the browser.
class RowLink : public QAbstractButton {
    Q_OBJECT

public:
    RowLink(const QString& label, QUrl url, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl m_url;
};

// A settings row that keeps one secret in the keyring instead of settings.toml: its texts, a
// status line and a link at the leading side; at the trailing end either the masked secret with
// Replace and Remove, or a masked field with Save (and Cancel while replacing). The keyring is
// asked on its own thread, so a locked keyring or a missing Secret Service never holds the
// window; every answer is applied on the main thread, and only when no later action of the person
// (Cancel, Remove, another Save) has made it stale.
class KeyringRow : public QWidget {
    Q_OBJECT

public:
    // Saved, draft, replacing, checking and message as the person sees them, for tests.
    std::optional<QString> saved() const { return m_saved; }
    std::optional<QString> message() const { return m_message; }
    bool isReplacing() const { return m_replacing; }
    bool isChecking() const { return m_checking; }
    // The keyring has not yet answered a call of the row (the first reading, a save, a removal).
    bool isBusy() const { return m_busy > 0; }
    // The line under the texts as shown: the message, the signed-in line, or empty.
    QString statusLine() const;

    SettingText* text() const { return m_text; }
    QLineEdit* field() const { return m_field; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* replaceButton() const { return m_replace; }
    QPushButton* removeButton() const { return m_remove; }
    QLabel* maskedLabel() const { return m_masked; }
    RowLink* link() const { return m_link; }

    void setSetting(const Setting& setting);

    // The actions of the buttons.
    void save();
    void replace();
    void cancel();
    void remove();

protected:
    // What sets the two rows apart.
    struct Kind {
        std::string account;
        std::string label;
        QString placeholder;
        QString maskPrefix;
        QString linkLabel;
        QUrl linkURL;
        QString noun;           // "token" or "key", in the keyring's messages
        QString controlMessage; // a secret holding a control character
        QString savedMessage;   // OpenAlex only: a save without a check
        QString removedMessage;
        bool checks; // Hugging Face: a form test and a network check before the keyring
    };

    KeyringRow(const Setting& setting, Kind kind, const SettingControlHooks& hooks,
               QWidget* parent);

    void changeEvent(QEvent* event) override;

private:
    void startCheck(const QString& token);
    void checked(std::uint64_t generation, const QString& token, int outcome,
                 const std::string& name);
    void store(const QString& secret, std::uint64_t generation, const QString& name,
               bool signedIn);
    // Logs a failure of the keyring and shows it after the sentence, unless a later action made
    // it stale; true when the call failed.
    bool failed(const KeyringWorker::Answer& answer, std::uint64_t generation, const char* doing,
                const QString& sentence);
    void refresh();
    QString account() const;
    void setAccount(const QString& name);
    QString withFullStop(const QString& text) const;

    Kind m_kind;
    SettingControlHooks m_hooks;
    KeyringWorker* m_worker;
    PreferenceStore& m_preferences;

    std::optional<QString> m_saved;
    bool m_replacing = false;
    bool m_checking = false;
    std::optional<QString> m_message;
    int m_busy = 0;
    // Bumped by every action that makes an answer in flight stale.
    std::uint64_t m_generation = 0;

    SettingText* m_text;
    QLabel* m_status;
    RowLink* m_link;
    QWidget* m_savedControls;
    QLabel* m_masked;
    QPushButton* m_replace;
    QPushButton* m_remove;
    QWidget* m_editControls;
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

// The Hugging Face token: the form test, the check with Hugging Face, then the keyring; the
// account name the check reported is kept in the preferences.
class HuggingFaceTokenRow : public KeyringRow {
    Q_OBJECT

public:
    HuggingFaceTokenRow(const Setting& setting, const SettingControlHooks& hooks,
                        QWidget* parent = nullptr);
};

// The OpenAlex key: kept as typed (trimmed), without a test of its form or a network check.
class OpenAlexKeyRow : public KeyringRow {
    Q_OBJECT

public:
    OpenAlexKeyRow(const Setting& setting, const SettingControlHooks& hooks,
                   QWidget* parent = nullptr);
};

} // namespace tollin
