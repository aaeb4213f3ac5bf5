#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class QWidget;

namespace tollin {

// The screenshot mode's picture: once the window shows its scene and nothing is loading any more
// (or after five seconds, whichever comes first), the window is grabbed together with the popups
// and dialogs over it and written as a PNG; then the application ends, with status 0 when the
// picture was written and 1, after a message on standard error, when it was not.
class WindowCapture : public QObject {
    Q_OBJECT

public:
    // `settled` tells whether the scene is applied and pending loads are done.
    WindowCapture(QWidget& window, QString path, std::function<bool()> settled,
                  QObject* parent = nullptr);

    void start();

    // The window with every visible popup and dialog of the application drawn over it where it
    // lies (a window placed outside is drawn centred).
    static QImage grabWithPopups(QWidget& window);
    // Writes the picture; a message for standard error when it could not.
    static std::optional<QString> write(const QImage& image, const QString& path);

    static constexpr int limitMilliseconds = 5000;

signals:
    void finished(int status);

private:
    void poll();
    void take();

    QWidget& m_window;
    QString m_path;
    std::function<bool()> m_settled;
    QTimer* m_timer;
    int m_waited = 0;
    int m_quietPolls = 0;
};

// Counts the loads under way that a picture should wait for (pages, files, models that fill in
// later); each holder of a PendingLoad counts once until it goes away. Main thread only.
class PendingLoad {
public:
    PendingLoad();
    ~PendingLoad();
    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;

    static int count();
};

// --tollin-window-size WxH: the size, or none when absent or not two whole numbers from 1 to
// windowSideLimit.
std::optional<QSize> windowSizeArgument();
// Larger windows (and the pictures of them) would not fit in memory.
constexpr int windowSideLimit = 8192;

// Why the arguments of a picture cannot be followed: --tollin-capture or --tollin-window-size
// given without a value, or a size that is not one. None when they can. A picture asked for in
// a way that cannot be met is refused at once rather than taken otherwise or never.
std::optional<QString> captureArgumentsProblem();

} // namespace tollin
