// tollin-pdf-check <file>: exits 0 when the PDF engine opens the file with at least one page and
// reads every page (its size, and its content, which the renderer and the finder parse alike),
// 1 when it does not, 2 on wrong arguments. A byte goes to standard output for each page read,
// so that the caller can tell a long file from one the engine spins on. The reader runs it
// before it opens a file itself (PDFCheck.h).

#include <QCoreApplication>
#include <QFile>
#include <QImage>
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
    for (int page = 0; page < pages; ++page) {
        document.pagePointSize(page);
        // Drawn at one pixel: the whole content is parsed, which is where the engine can spin,
        // at a fraction of what finding the text costs.
        document.render(page, QSize(1, 1));
        if (::write(STDOUT_FILENO, ".", 1) != 1)
            return 1;
    }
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
    ::_exit(status);
}
