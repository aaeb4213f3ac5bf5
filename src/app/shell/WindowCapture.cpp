/*
 * Takes a PNG picture of the window for the screenshot mode, once the window has come to rest.
 * After start(), a timer polls until the window is visible, the settled callback agrees and no
 * PendingLoad is alive, or until a time limit passes. The picture, with open dialogs and popups
 * painted in, is then written and finished() carries the exit status. The launch arguments for the
 * picture's path and the window's size are also checked here.
 */
#include "WindowCapture.h"

#include "Files.h"
#include "LaunchArguments.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <string_view>

namespace tollin {

namespace {

int& pendingLoads()
{
    // A plain int without locking, so PendingLoad objects must be made and destroyed on one
    // thread.
    static int count = 0;
    return count;
}

constexpr int kPollMilliseconds = 50;
// Two quiet polls in a row: a load that ends often starts another (a page, then its images).
constexpr int kQuietPolls = 2;

} // namespace

PendingLoad::PendingLoad()
{
    ++pendingLoads();
}

PendingLoad::~PendingLoad()
{
    --pendingLoads();
}

int PendingLoad::count()
{
    return pendingLoads();
}

namespace {

std::optional<QSize> windowSize(const QString& value)
{
    // At most five digits a side, so toInt() cannot overflow. "1280x800" gives 1280 by 800;
    // "0x800" matches the pattern but is refused by the range check below.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$"));
    const auto match = pattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() <= 0 || size.height() <= 0 || size.width() > windowSideLimit ||
        size.height() > windowSideLimit)
        return std::nullopt;
    return size;
}

} // namespace

std::optional<QSize> windowSizeArgument()
{
    // A missing argument and a malformed one both give none; captureArgumentsProblem() tells them
    // apart.
    const auto value = argumentAfter(QStringLiteral("--tollin-window-size"));
    return value ? windowSize(*value) : std::nullopt;
}

std::optional<QString> captureArgumentsProblem()
{
    const QString capture = QStringLiteral("--tollin-capture");
    if (hasLaunchArgument(capture) && !argumentAfter(capture))
        return QStringLiteral("%1 needs the path of the picture to write").arg(capture);
    const QString size = QStringLiteral("--tollin-window-size");
    if (!hasLaunchArgument(size))
        return std::nullopt;
    const auto value = argumentAfter(size);
    // The message ends by quoting the bad value, or with nothing extra when no value followed the
    // argument.
    if (!value || !windowSize(*value))
        return QStringLiteral("%1 needs a size WIDTHxHEIGHT, each a whole number from 1 to %2%3")
            .arg(size)
            .arg(windowSideLimit)
            .arg(value ? QStringLiteral(", not \"%1\"").arg(*value) : QString());
    return std::nullopt;
}

WindowCapture::WindowCapture(QWidget& window, QString path, std::function<bool()> settled,
                             QObject* parent)
    : QObject(parent), m_window(window), m_path(std::move(path)), m_settled(std::move(settled)),
      m_timer(new QTimer(this))
{
    m_timer->setInterval(kPollMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &WindowCapture::poll);
}

void WindowCapture::start()
{
    m_timer->start();
}

void WindowCapture::poll()
{
    m_waited += kPollMilliseconds;
    const bool quiet =
        m_window.isVisible() && (!m_settled || m_settled()) && PendingLoad::count() == 0;
    // One busy poll starts the count again: quiet, busy, quiet, quiet takes the picture at the
    // fourth poll, about 200 ms after the start. At the time limit it is taken even if loads are
    // still running, and that alone does not make the status 1.
    m_quietPolls = quiet ? m_quietPolls + 1 : 0;
    if (m_quietPolls >= kQuietPolls || m_waited >= limitMilliseconds)
        take();
}

void WindowCapture::take()
{
    // Stopped first, as the quiet count stays at its threshold and another poll would take the
    // picture and emit finished() again.
    m_timer->stop();
    const auto problem = write(grabWithPopups(m_window), m_path);
    if (problem)
        fprintf(stderr, "vandrel-tollin: %s\n", qPrintable(*problem));
    emit finished(problem ? 1 : 0);
}

// QWidget::grab() renders a widget with its children but no other top-level window, so open
// dialogs, menus and tooltips are grabbed one by one and painted where they stand relative to the
// window. A null grab is returned as it is, for write() to report.
QImage WindowCapture::grabWithPopups(QWidget& window)
{
    QImage picture = window.grab().toImage();
    if (picture.isNull())
        return picture;
    QPainter painter(&picture);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == &window || !other->isVisible())
            continue;
        const Qt::WindowType type = other->windowType();
        if (type != Qt::Popup && type != Qt::Dialog && type != Qt::Sheet && type != Qt::ToolTip &&
            type != Qt::Tool)
            continue;
        const QImage part = other->grab().toImage();
        QPoint at = other->mapToGlobal(QPoint(0, 0)) - origin;
        // Image sizes are in device pixels while the painter and widget positions use logical
        // ones. At a ratio of 2, a picture of 2400 by 1600 pixels gives a rectangle of 1200 by
        // 800.
        const QRect inside(QPoint(0, 0), picture.size() / picture.devicePixelRatio());
        if (!inside.contains(QRect(at, part.size() / part.devicePixelRatio())))
            at = inside.center() - QRect(QPoint(0, 0), part.size()).center();
        painter.drawImage(at, part);
        // A window manager would draw the dialog's edge; offscreen nothing does.
        if (type != Qt::ToolTip) {
            painter.setPen(QColor(0, 0, 0, 60));
            // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it
            // is shrunk by one: a part 300 wide gets a rectangle of 299 and the line stays on its
            // last column.
            painter.drawRect(
                QRect(at, part.size() / part.devicePixelRatio()).adjusted(0, 0, -1, -1));
        }
    }
    return picture;
}

// Returns none on success, otherwise the text take() prints. The format is PNG whatever the path's
// extension. Only filesystem_error becomes a message; another exception would pass through to the
// caller.
std::optional<QString> WindowCapture::write(const QImage& image, const QString& path)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return QStringLiteral("could not grab the window");
    // Encoded first, then written whole or not at all, so a failed capture leaves no broken
    // file. Not through QSaveFile: it takes a write that fails only when the file is closed (a
    // full disk, a limit on the size of files) for a success, and keeps the cut picture.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return QStringLiteral("could not write %1: %2").arg(path, writer.errorString());
    try {
        writeFileAtomically(std::filesystem::path(QFile::encodeName(path).toStdString()),
                            std::string_view(png.constData(), static_cast<size_t>(png.size())));
    } catch (const std::filesystem::filesystem_error& error) {
        return QStringLiteral("could not write %1: %2")
            .arg(path, QString::fromStdString(error.code().message()));
    }
    return std::nullopt;
}

} // namespace tollin
