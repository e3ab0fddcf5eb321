// An editable drop-down that knows whether a list item is selected. Only a
// pick from the list selects one: the mouse or the keyboard in the open list,
// or Up, Down and the wheel on the closed box. Typing leaves none selected, and
// so does leaving the field or pressing Enter with a text that matches an item,
// which Qt's own combo box counts as choosing that item.
#pragma once

#include <QComboBox>

class Selector : public QComboBox {
    Q_OBJECT
    // The text shown when the window is created, with no item selected.
    Q_PROPERTY(QString formText READ formText WRITE setFormText)

public:
    explicit Selector(QWidget *parent = nullptr);

    int selectedIndex() const { return selected_; }
    // Selects item i and puts its text into the field.
    void selectItem(int i);
    QString formText() const { return formText_; }
    void setFormText(const QString &text);
    void showPopup() override;

signals:
    void aboutToShowPopup();

private:
    int selected_ = -1;
    // Set while the field reports that editing ended, when Qt matches the
    // text to an item and says it was activated.
    bool matching_ = false;
    QString formText_;
};
