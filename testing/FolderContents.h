#pragma once
// What a folder holds, for tests that check "nothing was made here".

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

namespace testing_support {

// Every entry under `folder`, hidden ones and those in sub-folders too, as sorted paths.
inline QStringList everythingUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    found.sort();
    return found;
}

} // namespace testing_support
