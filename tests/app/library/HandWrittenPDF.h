#pragma once

#include <QByteArray>
#include <QList>

namespace tollin::test {

// A PDF of the given objects, numbered from 1 (the first is the catalog), with a correct
// cross-reference table: what the engine reads is exactly what the objects say.
inline QByteArray pdfOfObjects(const QList<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (const QByteArray& body : objects) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A stream object of the dictionary's entries and the data.
inline QByteArray streamObject(const QByteArray& entries, const QByteArray& data)
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" +
           data + "\nendstream";
}

// Files the engine spins on for ever when it opens them: a page tree that holds itself, and one
// deeper than the engine walks.
inline QByteArray selfHoldingPDF()
{
    return pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"});
}

inline QByteArray deepPDF(int levels)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level)
        objects.append("<< /Type /Pages /Kids [" + QByteArray::number(level + 3) +
                       " 0 R] /Count 1 >>");
    objects.append("<< /Type /Page /MediaBox [0 0 612 792] >>");
    return pdfOfObjects(objects);
}

// A file whose one page the engine spins on when it reads it (to draw it or to find its text):
// the page draws a form that draws itself twice, a tree of draws far too large to walk.
inline QByteArray selfDrawingPDF()
{
    return pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 4 "
         "0 R >> >> /Contents 5 0 R >>",
         streamObject("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject "
                      "<< /F 4 0 R >> >>",
                      "/F Do /F Do 0 0 10 10 re f"),
         streamObject("", "/F Do")});
}

} // namespace tollin::test
