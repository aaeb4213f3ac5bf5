/*
 * Draws plain texts into a PDF held in memory: a QPainter paints on a QPdfWriter, which writes
 * through a QBuffer into the byte array returned. Each text gets one page, and the first shares
 * its page with the title.
 */
#include "TextPDF.h"

#include "Typography.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

namespace tollin {

QByteArray textPDF(const QString& title, const QStringList& pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Writer and painter live in this inner block so that both are gone, the painter first,
        // before the bytes are returned: the PDF is complete only then.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // One unit of the painter is one point of the page.
        writer.setResolution(72);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Vandrel Tollin"));
        QPainter painter(&writer);
        const QRectF page(0, 0, writer.width(), writer.height());
        const QRectF text = page.adjusted(56, 56, -56, -56);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0)
                writer.newPage();
            QRectF body = text;
            if (i == 0 && !title.isEmpty()) {
                painter.setFont(systemFont(18, QFont::DemiBold));
                QRectF used;
                painter.drawText(text, Qt::TextWordWrap, title, &used);
                body.setTop(used.bottom() + 18);
            }
            painter.setFont(systemFont(10));
            painter.drawText(body, Qt::TextWordWrap, pages[i]);
        }
    }
    return bytes;
}

} // namespace tollin
