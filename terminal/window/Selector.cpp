#include "window/Selector.h"

#include <QLineEdit>

Selector::Selector(QWidget *parent) : QComboBox(parent)
{
    // Qt connects its matching of the text to these signals when the field is
    // set; slots run in the order they were connected, so ours bracket it.
    auto *field = new QLineEdit(this);
    const auto begin = [this] { matching_ = true; };
    const auto end = [this] { matching_ = false; };
    connect(field, &QLineEdit::returnPressed, this, begin);
    connect(field, &QLineEdit::editingFinished, this, begin);
    setLineEdit(field); // editable from here on
    connect(field, &QLineEdit::returnPressed, this, end);
    connect(field, &QLineEdit::editingFinished, this, end);

    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // The field shows exactly what was typed: no completion.
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this, [this](int i) {
        if (!matching_)
            selected_ = i;
    });
    connect(field, &QLineEdit::textEdited, this, [this] { selected_ = -1; });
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
    setCurrentIndex(-1);
    setEditText(text);
    selected_ = -1;
}
