/*
 * Builds the whole tree of rows from a JSON value each time a root is set. addNode picks the form
 * of a value and recurses through addDictionary and addArray, while values that get no rows of
 * their own become one line through lineFor. Since the user cannot expand anything, setRoot opens
 * every row itself once the tree is built.
 */
#include "app/Views/Helpers/DataView.h"

#include "app/Views/Helpers/Constants.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace mbw {
namespace {

QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const QString& text) {
    // Constructing the item with a parent appends it there and hands over ownership, so rows
    // appear in call order.
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

bool isArrayOfDictionaries(const Json& value) {
    // True for an empty array as well, which is how addArray comes to show "[]". A mixed array
    // such as [1, {}] fails the test and is written on one line.
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& element) { return element.is_object(); });
}

void addNode(QTreeWidgetItem* parent, const QString& key, const Json& value);

void addDictionary(QTreeWidgetItem* parent, const Json& dictionary) {
    std::vector<QString> keys;
    keys.reserve(dictionary.size());
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        keys.push_back(QString::fromStdString(it.key()));
    std::sort(keys.begin(), keys.end(), &DataView::keyLess);
    for (const QString& key : keys)
        addNode(parent, key, dictionary.at(key.toStdString()));
}

void addArray(QTreeWidgetItem* parent, const Json& array) {
    if (array.empty()) {
        addRow(parent, QStringLiteral("[]"));
        return;
    }
    // Each element is an object here, so every index becomes a row with that dictionary's entries
    // beneath it.
    for (std::size_t index = 0; index < array.size(); ++index)
        addNode(parent, QString::number(index), array[index]);
}

void addNode(QTreeWidgetItem* parent, const QString& key, const Json& value) {
    if (isArrayOfDictionaries(value)) {
        addArray(addRow(parent, key), value);
    } else if (value.is_object()) {
        addDictionary(addRow(parent, key), value);
    } else {
        addRow(parent, DataView::lineFor(key, value));
    }
}

} // namespace

DataView::DataView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setIndentation(kIndentation);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    // The height of one row is used for all, so every row has to stay one line high.
    setUniformRowHeights(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines are cut at the view's edge rather than scrolled to.
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(QHeaderView::Stretch);
    setFont(fontFor(TextStyle::caption));
}

void DataView::setRoot(const Json& root) {
    // Read before clear(), which empties the tree and loses the position; setValue() later limits
    // it to the new range if the tree got shorter.
    const int scrolled = verticalScrollBar()->value();
    setUpdatesEnabled(false);
    clear();
    addNode(invisibleRootItem(), QString(), root);
    expandAll();
    setUpdatesEnabled(true);
    verticalScrollBar()->setValue(scrolled);
}

QString DataView::lineFor(const QString& key, const Json& value) {
    // Strings skip dump() to avoid quotes and escapes. For the rest, the replace handler
    // substitutes invalid UTF-8 where the default one would throw.
    QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                     : QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    // One line: breaks inside the value would open further lines.
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return key + QStringLiteral(": ") + text;
}

bool DataView::keyLess(const QString& a, const QString& b) {
    // UTF-8 bytes sort in code point order.
    return a.normalized(QString::NormalizationForm_C).toUtf8() < b.normalized(QString::NormalizationForm_C).toUtf8();
}

} // namespace mbw
