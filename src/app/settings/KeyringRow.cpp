#include "KeyringRow.h"

#include "ButtonStyles.h"
#include "HuggingFaceToken.h"
#include "KeyringWorker.h"
#include "Log.h"
#include "Palette.h"
#include "PreferenceStore.h"
#include "SettingText.h"
#include "Typography.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tollin {

namespace {

const Logger kLog("settings");

// The last four characters (the whole secret when it is shorter), never half of a pair.
QString lastFour(const QString& secret)
{
    const QList<uint> points = secret.toUcs4();
    const qsizetype from = std::max<qsizetype>(0, points.size() - 4);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + from,
                             points.size() - from);
}

// The masked field's frame: the surface in a rounded rectangle with a one-point line inside it.
class FieldFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::line(), 1));
        painter.setBrush(Palette::surface());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

QPushButton* outlineButton(const QString& label, QWidget* parent, bool reduceMotion)
{
    auto* button = new QPushButton(label, parent);
    OutlineButtonStyle::apply(button, 28, reduceMotion);
    button->setAutoDefault(false);
    return button;
}

// The controls at a row's trailing end, 8 apart.
QHBoxLayout* controlStrip(QWidget* holder)
{
    auto* strip = new QHBoxLayout(holder);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(8);
    return strip;
}

} // namespace

RowLink::RowLink(const QString& label, QUrl url, QWidget* parent)
    : QAbstractButton(parent), m_url(std::move(url))
{
    setText(label);
    setAccessibleName(label);
    setToolTip(m_url.toString());
    QFont font = systemFont(12);
    font.setUnderline(true);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_url); });
}

QSize RowLink::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 1, metrics.height() + 2};
}

void RowLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Palette::ink());
    painter.drawText(rect().adjusted(0, 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

KeyringRow::KeyringRow(const Setting& setting, Kind kind, const SettingControlHooks& hooks,
                       QWidget* parent)
    : QWidget(parent), m_kind(std::move(kind)), m_hooks(withDesktopDefaults(hooks)),
      m_worker(new KeyringWorker(m_hooks.keyringLimit, this)),
      m_preferences(m_hooks.preferences ? *m_hooks.preferences : PreferenceStore::shared()),
      m_text(new SettingText(setting, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 18, 0, 18);
    row->setSpacing(24);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    left->addWidget(m_text);
    // Messages are the row's own sentences with the keyring's or the site's words inside: shown
    // as written, never as markup.
    m_status = roleLabel({}, systemFont(12), TextRole::ink, this);
    m_status->setWordWrap(true);
    m_status->setContentsMargins(0, 2, 0, 0);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    left->addWidget(m_status);
    m_link = new RowLink(m_kind.linkLabel, m_kind.linkURL, this);
    left->addWidget(m_link, 0, Qt::AlignLeft);
    row->addLayout(left, 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_savedControls = new QWidget(this);
    QHBoxLayout* saved = controlStrip(m_savedControls);
    m_masked = roleLabel({}, monospacedFont(12), TextRole::muted, m_savedControls);
    m_masked->setContentsMargins(0, 0, 4, 0);
    m_replace = outlineButton(tr("Replace"), m_savedControls, m_hooks.reduceMotion);
    m_remove = outlineButton(tr("Remove"), m_savedControls, m_hooks.reduceMotion);
    saved->addWidget(m_masked, 0, Qt::AlignVCenter);
    saved->addWidget(m_replace, 0, Qt::AlignVCenter);
    saved->addWidget(m_remove, 0, Qt::AlignVCenter);
    controls->addWidget(m_savedControls, 0, Qt::AlignVCenter);

    m_editControls = new QWidget(this);
    QHBoxLayout* editing = controlStrip(m_editControls);
    auto* frame = new FieldFrame(m_editControls);
    frame->setFixedSize(200, 28);
    auto* inFrame = new QHBoxLayout(frame);
    inFrame->setContentsMargins(10, 0, 10, 0);
    m_field = new QLineEdit(frame);
    m_field->setFrame(false);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(m_kind.placeholder);
    m_field->setFont(monospacedFont(13));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setAccessibleName(setting.title);
    QPalette transparent = m_field->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(transparent);
    inFrame->addWidget(m_field, 1, Qt::AlignVCenter);
    m_cancel = outlineButton(tr("Cancel"), m_editControls, m_hooks.reduceMotion);
    m_save = outlineButton(tr("Save"), m_editControls, m_hooks.reduceMotion);
    editing->addWidget(frame, 0, Qt::AlignVCenter);
    editing->addWidget(m_cancel, 0, Qt::AlignVCenter);
    editing->addWidget(m_save, 0, Qt::AlignVCenter);
    controls->addWidget(m_editControls, 0, Qt::AlignVCenter);
    row->addLayout(controls, 0);

    connect(m_field, &QLineEdit::textChanged, this, &KeyringRow::refresh);
    connect(m_field, &QLineEdit::returnPressed, this, &KeyringRow::save);
    connect(m_save, &QPushButton::clicked, this, &KeyringRow::save);
    connect(m_cancel, &QPushButton::clicked, this, &KeyringRow::cancel);
    connect(m_replace, &QPushButton::clicked, this, &KeyringRow::replace);
    connect(m_remove, &QPushButton::clicked, this, &KeyringRow::remove);
    if (m_kind.checks)
        connect(&m_preferences, &PreferenceStore::huggingFaceAccountChanged, this,
                &KeyringRow::refresh);

    // The row opens empty and waits, its controls off, for what the keyring holds.
    ++m_busy;
    m_worker->read(m_kind.account, [this](const KeyringWorker::Answer& answer) {
        --m_busy;
        if (answer.secret) {
            m_saved = QString::fromStdString(*answer.secret);
            refresh();
            return;
        }
        failed(answer, m_generation, "read", tr("Tollin could not read the keyring: "));
        refresh();
    });
    refresh();
}

void KeyringRow::setSetting(const Setting& setting)
{
    m_text->setSetting(setting);
}

QString KeyringRow::account() const
{
    return m_kind.checks ? m_preferences.huggingFaceAccount() : QString();
}

void KeyringRow::setAccount(const QString& name)
{
    if (m_kind.checks)
        m_preferences.setHuggingFaceAccount(name);
}

QString KeyringRow::withFullStop(const QString& text) const
{
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

bool KeyringRow::failed(const KeyringWorker::Answer& answer, std::uint64_t generation,
                        const char* doing, const QString& sentence)
{
    if (!answer.failure)
        return false;
    // A cancelled call belongs to a row that is going away: nothing to tell.
    if (answer.failure->kind() == Keychain::Failure::Kind::cancelled)
        return true;
    kLog.error("could not {} the keyring item {}: {}", doing, m_kind.account,
               answer.failure->what());
    if (generation == m_generation)
        m_message = sentence + withFullStop(QString::fromUtf8(answer.failure->what()));
    refresh();
    return true;
}

QString KeyringRow::statusLine() const
{
    if (m_message)
        return *m_message;
    if (m_saved && !m_replacing && !account().isEmpty())
        return tr("Signed in as ") + account() + QLatin1Char('.');
    return {};
}

void KeyringRow::save()
{
    const QString secret = trimmedOfSpace(m_field->text(), true);
    if (secret.isEmpty() || m_checking || m_busy > 0)
        return;
    // Checked before anything else: such a text is neither sent nor kept, whatever its form.
    if (holdsControlCharacter(secret.toStdString())) {
        m_message = m_kind.controlMessage;
        refresh();
        return;
    }
    ++m_generation;
    if (m_kind.checks) {
        startCheck(secret);
        return;
    }
    store(secret, m_generation, {}, false);
}

void KeyringRow::startCheck(const QString& token)
{
    const QString host = QUrl(QString::fromStdString(HuggingFaceToken::siteURL())).host();
    if (!token.startsWith(QStringLiteral("hf_"))) {
        m_message = tr("A Hugging Face token starts with hf_. Copy it again from ") + host +
                    QLatin1Char('.');
        refresh();
        return;
    }
    m_checking = true;
    m_message.reset();
    refresh();
    using Outcome = HuggingFaceToken::Outcome;
    auto* watcher = new QFutureWatcher<Outcome>(this);
    const std::uint64_t generation = m_generation;
    connect(watcher, &QFutureWatcher<Outcome>::finished, this,
            [this, watcher, generation, token] {
                const Outcome outcome = watcher->result();
                watcher->deleteLater();
                checked(generation, token, int(outcome.kind), outcome.name);
            });
    watcher->setFuture(HuggingFaceToken::check(token, m_hooks.tokenCheckLimit));
}

void KeyringRow::checked(std::uint64_t generation, const QString& token, int outcome,
                         const std::string& name)
{
    using Kind = HuggingFaceToken::Outcome::Kind;
    if (generation != m_generation) {
        // Cancel, Remove or another Save came after this check: its token is no longer wanted.
        m_checking = false;
        refresh();
        return;
    }
    if (Kind(outcome) == Kind::rejected) {
        m_checking = false;
        const QString host = QUrl(QString::fromStdString(HuggingFaceToken::siteURL())).host();
        m_message = tr("Hugging Face did not accept this token. Copy it again from ") + host +
                    QLatin1Char('.');
        refresh();
        return;
    }
    // Still "checking" while the keyring keeps it, so that no second save starts meanwhile.
    store(token, generation, QString::fromStdString(name), Kind(outcome) == Kind::signedIn);
}

void KeyringRow::store(const QString& secret, std::uint64_t generation, const QString& name,
                       bool signedIn)
{
    ++m_busy;
    refresh();
    m_worker->save(secret.toStdString(), m_kind.account, m_kind.label,
                   [this, secret, generation, name, signedIn](const KeyringWorker::Answer& answer) {
                       --m_busy;
                       m_checking = false;
                       if (failed(answer, generation, "keep",
                                  tr("The keyring did not keep the %1: ").arg(m_kind.noun)))
                           return;
                       // The keyring holds it now, whatever the person did meanwhile, and the
                       // account goes with the token it belongs to.
                       m_saved = secret;
                       setAccount(signedIn ? name : QString());
                       if (generation == m_generation) {
                           m_field->clear();
                           m_replacing = false;
                           if (!m_kind.checks)
                               m_message = m_kind.savedMessage;
                           else if (signedIn)
                               m_message = tr("Saved. Signed in as ") + name +
                                           tr(". Agents started from now on get it.");
                           else
                               m_message = tr("Saved without checking: Hugging Face could not be "
                                              "reached.");
                       }
                       refresh();
                   });
}

void KeyringRow::replace()
{
    m_message.reset();
    m_replacing = true;
    refresh();
    m_field->setFocus();
}

void KeyringRow::cancel()
{
    ++m_generation;
    m_field->clear();
    m_replacing = false;
    m_message.reset();
    refresh();
}

void KeyringRow::remove()
{
    if (m_busy > 0)
        return;
    ++m_generation;
    ++m_busy;
    refresh();
    const std::uint64_t generation = m_generation;
    m_worker->remove(m_kind.account, [this, generation](const KeyringWorker::Answer& answer) {
        --m_busy;
        // The item may still be there: the row keeps showing it and says why.
        if (failed(answer, generation, "remove",
                   tr("The keyring did not remove the %1: ").arg(m_kind.noun)))
            return;
        m_saved.reset();
        setAccount({});
        if (generation == m_generation)
            m_message = m_kind.removedMessage;
        refresh();
    });
}

void KeyringRow::refresh()
{
    const bool showsSaved = m_saved && !m_replacing;
    const bool busy = m_busy > 0;
    m_savedControls->setVisible(showsSaved);
    m_editControls->setVisible(!showsSaved);
    m_cancel->setVisible(m_replacing);
    m_link->setVisible(!showsSaved);
    const QString status = statusLine();
    if (m_status->text() != status)
        m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    if (m_saved)
        m_masked->setText(m_kind.maskPrefix + lastFour(*m_saved));
    m_save->setText(m_kind.checks && m_checking ? tr("Checking\u2026") : tr("Save"));
    m_save->setEnabled(!m_checking && !busy && !trimmedOfSpace(m_field->text()).isEmpty());
    m_field->setEnabled(!busy);
    m_replace->setEnabled(!busy);
    m_remove->setEnabled(!busy);
}

void KeyringRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        update();
    QWidget::changeEvent(event);
}

namespace {

QUrl siteOf(const std::string& site, const char* path)
{
    return QUrl(QString::fromStdString(site) + QLatin1String(path));
}

} // namespace

HuggingFaceTokenRow::HuggingFaceTokenRow(const Setting& setting, const SettingControlHooks& hooks,
                                         QWidget* parent)
    : KeyringRow(
          setting,
          [] {
              const std::string site = HuggingFaceToken::siteURL();
              const QString host = QUrl(QString::fromStdString(site)).host();
              return Kind{
                  std::string(Keychain::huggingFaceAccount),
                  std::string(Keychain::huggingFaceLabel),
                  QStringLiteral("hf_\u2026"),
                  QStringLiteral("hf_\u2022\u2022\u2022\u2022"),
                  tr("Make a token at ") + host,
                  siteOf(site, "/settings/tokens"),
                  tr("token"),
                  tr("A Hugging Face token holds no control characters. Copy it again from ") +
                      host + QLatin1Char('.'),
                  {},
                  tr("Removed. Agents started from now on get no HF_TOKEN from Tollin."),
                  true};
          }(),
          hooks, parent)
{}

OpenAlexKeyRow::OpenAlexKeyRow(const Setting& setting, const SettingControlHooks& hooks,
                               QWidget* parent)
    : KeyringRow(setting,
                 Kind{std::string(Keychain::openAlexAccount()),
                      std::string(Keychain::openAlexLabel),
                      tr("Key"),
                      QStringLiteral("\u2022\u2022\u2022\u2022"),
                      tr("Get a free key at openalex.org"),
                      QUrl(QStringLiteral("https://openalex.org/settings/api")),
                      tr("key"),
                      tr("An OpenAlex key holds no control characters. Copy it again from "
                         "openalex.org."),
                      tr("Saved. Searches from now on use it."),
                      tr("Removed. Searches share your network's free budget again."),
                      false},
                 hooks, parent)
{}

} // namespace tollin
