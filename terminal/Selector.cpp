/*
 * Keeps selected_ beside the combo box's own current index, because typing into the field need not
 * change that index.
 */
#include "Selector.h"

#include <QLineEdit>

Selector::Selector(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // The field shows exactly what was typed: no completion.
    setCompleter(nullptr);
    // Both signals come from the user alone, so selectItem and setFormText set selected_
    // themselves.
    connect(this, &QComboBox::activated, this, [this](int i) { selected_ = i; });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { selected_ = -1; });
}

void Selector::selectItem(int i)
{
    setCurrentIndex(i);
    setEditText(itemText(i));
    selected_ = i;
}

void Selector::showPopup()
{
    emit aboutToShowPopup();
    QComboBox::showPopup();
}

void Selector::setFormText(const QString &text)
{
    formText_ = text;
    // Clearing the index also empties the field, so the text is set after it.
    setCurrentIndex(-1);
    setEditText(text);
    selected_ = -1;
}
