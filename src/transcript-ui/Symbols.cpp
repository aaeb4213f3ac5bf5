/*
 * Turns a symbol name or an SVG path into a tinted pixmap. A name goes through svgPath to a
 * bundled file, then the finished picture is looked up in QPixmapCache, and only a miss reads and
 * rasterises the SVG in draw. The name lookup and the cache outlive the call, and since
 * QPixmapCache belongs to the GUI thread, pixmaps are to be asked for there.
 */
#include "Symbols.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace tollin {

namespace {

// Several symbols may share one file, as "doc" and "doc.plaintext" do, but a symbol listed twice
// would resolve to its later row. The file is a bare name: svgPath adds the folder and the
// extension.
struct Entry {
    const char* symbol;
    const char* file;
};

// The views' symbol names and the bundled icon drawn for each.
constexpr Entry table[] = {
    {"archivebox", "archive"},
    {"arrow.down", "arrow-down"},
    {"arrow.left", "arrow-left"},
    {"arrow.right", "arrow-right"},
    {"arrow.right.doc.on.clipboard", "clipboard-paste"},
    {"arrow.triangle.branch", "git-branch"},
    {"arrow.up", "arrow-up"},
    {"arrow.up.left.and.arrow.down.right", "maximize-2"},
    {"arrow.up.right", "arrow-up-right"},
    {"asterisk", "asterisk"},
    {"bell", "bell"},
    {"bookmark", "bookmark"},
    {"bookmark.fill", "bookmark-filled"},
    {"book.closed", "book"},
    {"books.vertical", "library"},
    {"brain", "brain"},
    {"bubble.left", "message-square"},
    {"bubble.left.and.text.bubble.right", "messages-square"},
    {"checkmark", "check"},
    {"checkmark.circle.fill", "circle-check"},
    {"chevron.down", "chevron-down"},
    {"chevron.left", "chevron-left"},
    {"chevron.left.forwardslash.chevron.right", "code"},
    {"chevron.right", "chevron-right"},
    {"chevron.up.chevron.down", "chevrons-up-down"},
    {"circle", "circle"},
    {"circle.dashed", "circle-dashed"},
    {"clock", "clock"},
    {"cloud", "cloud"},
    {"curlybraces", "braces"},
    {"doc", "file"},
    {"doc.on.doc", "copy"},
    {"doc.plaintext", "file"},
    {"doc.richtext", "file-text"},
    {"doc.text", "file-text"},
    {"exclamationmark.triangle", "triangle-alert"},
    {"exclamationmark.triangle.fill", "triangle-alert"},
    {"eye.slash", "eye-off"},
    {"folder", "folder"},
    {"folder.badge.plus", "folder-plus"},
    {"folder.fill", "folder"},
    {"gearshape", "settings"},
    {"globe", "globe"},
    {"house", "house"},
    {"key", "key-round"},
    {"laptopcomputer", "laptop"},
    {"lock.fill", "lock"},
    {"magnifyingglass", "search"},
    {"paintpalette", "palette"},
    {"pencil", "pencil"},
    {"pencil.line", "pencil-line"},
    {"photo", "image"},
    {"play", "play"},
    {"plus", "plus"},
    {"point.3.filled.connected.trianglepath.dotted", "workflow"},
    {"questionmark.circle", "circle-help"},
    {"return", "corner-down-left"},
    {"safari", "compass"},
    {"server.rack", "server"},
    {"shippingbox", "package"},
    {"sidebar.left", "panel-left"},
    {"sidebar.right", "panel-right"},
    {"slider.horizontal.3", "sliders-horizontal"},
    {"speaker.wave.2", "volume-2"},
    {"stop.fill", "square"},
    {"swift", "code"},
    {"tablecells", "table"},
    {"terminal", "terminal"},
    {"text.alignleft", "align-left"},
    {"trash", "trash-2"},
    {"wifi.exclamationmark", "wifi-off"},
    {"wrench.and.screwdriver", "wrench"},
    {"xmark", "x"},
    {"xmark.circle.fill", "circle-x"},
};

// Gives a null image when the file can't be opened or doesn't parse as SVG. The drawing is
// stretched over all of `pixels`, so a size that isn't square changes the icon's proportions.
QImage draw(const QString& path, const QColor& tint, const QSize& pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The icons paint in currentColor; any opaque colour will do, the tint replaces it below.
    QByteArray svg = file.readAll().replace("currentColor", "#000000");
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tinting below reads their alpha, so whatever
    // the icon leaves unpainted has to start out clear.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // SourceIn multiplies the fill by the alpha already there: an edge pixel at alpha 128 takes an
    // opaque tint at alpha 128, and a clear pixel stays clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    return image;
}

} // namespace

std::optional<QString> Symbols::svgPath(const QString& symbolName)
{
    // Built on the first call and kept from then on, so later calls cost one hash lookup.
    static const QHash<QString, QString> paths = [] {
        QHash<QString, QString> paths;
        for (const Entry& entry : table)
            paths.insert(entry.symbol, QStringLiteral(":/tollin/symbols/%1.svg").arg(entry.file));
        return paths;
    }();
    auto found = paths.constFind(symbolName);
    if (found == paths.constEnd())
        return std::nullopt;
    return *found;
}

QPixmap Symbols::pixmap(const QString& symbolOrPath, const QColor& tint, const QSizeF& size,
                        qreal pixelRatio)
{
    // A leading ':' (Qt resource) or '/' (absolute path) bypasses the table. Anything else is
    // taken for a symbol name, and an unknown one becomes the empty path turned away below.
    const QString path = symbolOrPath.startsWith(':') || symbolOrPath.startsWith('/')
                             ? symbolOrPath
                             : svgPath(symbolOrPath).value_or(QString());
    if (path.isEmpty() || size.isEmpty() || pixelRatio <= 0)
        return {};
    // Rounded to whole device pixels, at least one each way: 15 at a ratio of 1.25 is 18.75, drawn
    // as 19.
    const QSize pixels = (size * pixelRatio).toSize().expandedTo(QSize(1, 1));
    // The ratio is needed beside the pixel size: 16 at ratio 2 and 32 at ratio 1 both come to 32
    // pixels, yet their pixmaps differ in logical size.
    const QString key = QStringLiteral("tollin-symbol|%1|%2|%3|%4x%5")
                            .arg(path)
                            .arg(tint.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(pixelRatio)
                            .arg(pixels.width())
                            .arg(pixels.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QImage image = draw(path, tint, pixels);
    // A failure isn't cached, so the next call tries the file again.
    if (image.isNull())
        return {};
    pixmap = QPixmap::fromImage(std::move(image));
    // Set before the insert, so that a pixmap found in the cache already has its logical size.
    pixmap.setDevicePixelRatio(pixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace tollin
