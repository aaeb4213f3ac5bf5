#pragma once

#include <QAccessible>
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

} // namespace tollin
