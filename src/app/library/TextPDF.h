#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tollin {

// A PDF of plain text: an A4 page for each text, wrapped at word boundaries, with the title
// above the first. The demo paper of the screenshot mode, and the papers of the tests and
// benchmarks, are made with it. Needs a running QGuiApplication.
QByteArray textPDF(const QString& title, const QStringList& pages);

} // namespace tollin
