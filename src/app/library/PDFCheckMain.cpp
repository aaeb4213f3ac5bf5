// tollin-pdf-check <file>: exits 0 when the PDF engine opens the file with at least one page and
// gives the size of every page (all the reader asks of it before it draws anything), 1 when it
// does not, 2 on wrong arguments. The reader runs it before it opens a file itself (PDFCheck.h).

#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {

int check(const QString& file)
{
    QPdfDocument document;
    if (document.load(file) != QPdfDocument::Error::None)
        return 1;
    const int pages = document.pageCount();
    if (pages <= 0)
        return 1;
    for (int page = 0; page < pages; ++page)
        document.pagePointSize(page);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: tollin-pdf-check <file>\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const int status = check(QFile::decodeName(argv[1]));
    // Straight out: the engine's global state is not worth tearing down.
    std::fflush(nullptr);
    ::_exit(status);
}
