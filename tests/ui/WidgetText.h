/*
 * Turns combo boxes and menus into one line of text that tests compare with a string, and finds a
 * menu action by its title.
 */
#pragma once

#include <string>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QStandardItemModel>

namespace orvanta::ui::test {

// One line per menu, items joined by " | ": a separator is "-", a disabled item is in parentheses,
// a grey title starts with "~", the selected item with ">".
inline std::string describe(const QComboBox& popUp) {
    std::string out;
    const auto* model = qobject_cast<const QStandardItemModel*>(popUp.model());
    for (int i = 0; i < popUp.count(); ++i) {
        if (i) out += " | ";
        // Marks are added in a fixed order, so a selected, grey, disabled item reads ">~(Title)",
        // and a selected separator reads ">-".
        if (i == popUp.currentIndex()) out += ">";
        // Separators are found by their "separator" accessible description, the one
        // QComboBox::insertSeparator sets.
        if (popUp.itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")) {
            out += "-";
            continue;
        }
        // The grey and disabled marks need a QStandardItemModel; with any other model titles come
        // out plain.
        const QStandardItem* item = model ? model->item(i) : nullptr;
        if (item && item->foreground().style() != Qt::NoBrush) out += "~";
        const std::string title = popUp.itemText(i).toStdString();
        out += item && !(item->flags() & Qt::ItemIsEnabled) ? "(" + title + ")" : title;
    }
    return out;
}

// Menus get no "~" or ">" marks.
inline std::string describe(const QMenu& menu) {
    std::string out;
    bool first = true;
    for (const QAction* action : menu.actions()) {
        if (!first) out += " | ";
        first = false;
        const std::string title = action->text().toStdString();
        out += action->isSeparator() ? "-" : action->isEnabled() ? title : "(" + title + ")";
    }
    return out;
}

// Returns the first action whose text matches exactly, or nullptr when none does.
inline QAction* actionTitled(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

}  // namespace orvanta::ui::test
