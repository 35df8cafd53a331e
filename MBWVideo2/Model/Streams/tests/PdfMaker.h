#pragma once
// Writes a small PDF document for the tests: blank pages of the given sizes (in points), with a correct
// cross-reference table, so any reader opens it without repairs.

#include <QByteArray>
#include <QSizeF>

#include <vector>

namespace testpdfs {

// Each page's width and height as written in the file ("612 792"), numbers no double holds included.
inline QByteArray pdfWithPageSides(const std::vector<QByteArray>& pages) {
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    const auto object = [&](int number, const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int count = int(pages.size());
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
    for (int i = 0; i < count; ++i)
        object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pages[std::size_t(i)] + "] >>");
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(count + 3) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(count + 3) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

inline QByteArray pdfWithPages(const std::vector<QSizeF>& pages) {
    std::vector<QByteArray> sides;
    for (const QSizeF& page : pages)
        sides.push_back(QByteArray::number(page.width()) + " " + QByteArray::number(page.height()));
    return pdfWithPageSides(sides);
}

} // namespace testpdfs
