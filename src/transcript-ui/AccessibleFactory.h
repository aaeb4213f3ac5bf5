#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace tollin {

// Gives assistive technology the interface `Interface` (made from the widget) for every widget of
// the class `Widget`, installed once however many such widgets are made. Call it from the
// widget's constructor.
template <typename Widget, typename Interface> void installAccessible()
{
    static const bool installed =
        (QAccessible::installFactory(
             [](const QString& className, QObject* object) -> QAccessibleInterface* {
                 if (className == QLatin1String(Widget::staticMetaObject.className()) && object &&
                     object->isWidgetType())
                     return new Interface(static_cast<QWidget*>(object));
                 return nullptr;
             }),
         true);
    (void)installed;
}

// A widget that is only a drawing beside what says it (a resize strip, a letter tile): passed
// over, where an unnamed element in its place would be a stop that says nothing.
class HiddenAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

// Several texts drawn side by side (a key cap and its label) that are heard as one text: the
// widget's name reads them all, and the parts are not heard again on their own.
class CombinedAccessible : public QAccessibleWidget {
public:
    explicit CombinedAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// A widget drawn as a button of its own (not a QAbstractButton): a button whose one action,
// press, is a click (`Button::click()`), and does nothing while the widget is disabled.
template <typename Button> class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && button()->isEnabled())
            button()->click();
    }

protected:
    Button* button() const { return static_cast<Button*>(widget()); }
};

// A button that says whether it is the one chosen (`Button::isSelected()`): the selected trait,
// and nothing in its place when it is not chosen; pressing it is a click. Not a check box, whose
// toggle would flip the look and leave the choice where it was.
template <typename Button> class SelectableButtonAccessible : public ButtonAccessible<Button> {
public:
    using ButtonAccessible<Button>::ButtonAccessible;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selected = this->button()->isSelected();
        return state;
    }
};

// Tells assistive technology that a button's selected state changed: a widget, or an element
// with no widget of its own (a painted row).
template <typename Element> void noticeSelectionChange(Element* button)
{
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent notice(button, changed);
    QAccessible::updateAccessibility(&notice);
}

} // namespace tollin
