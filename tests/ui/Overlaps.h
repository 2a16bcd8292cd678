#pragma once
// Finds the places where a form's visible controls are drawn over each other,
// in the window's coordinates: two controls side by side in one container
// (a label's words against a field, a group box against its neighbour), and a
// group box's title against its own contents. A label counts as its words,
// where they are drawn, and not as its whole rectangle, so that a caption too
// long for the room it was given shows where it runs into the next control,
// and a field placed in the blank gap of its label is no overlap.
//
// A radio button lying on the top edge of a group box without a title is that
// box's title: it may cross the box's frame, but not what the box holds.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTextDocument>

namespace Overlaps {

struct Shape {
    QWidget* widget;
    QString part; // empty for the whole control
    QRect rect;   // in the window's coordinates
};

inline QRect inWindow(const QWidget* w, const QRect& r)
{
    return QRect(w->mapTo(w->window(), r.topLeft()), r.size());
}

// The controls a container holds: named widgets, not the parts Qt builds
// inside its own widgets (a spin field's line edit, a log's viewport).
inline QList<QWidget*> controlsIn(const QWidget* container)
{
    QList<QWidget*> out;
    for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && !w->isWindow() && !w->objectName().isEmpty()
            && !w->objectName().startsWith(QLatin1String("qt_")))
            out << w;
    }
    return out;
}

inline QRect groupBoxTitle(const QGroupBox* box)
{
    if (box->title().isEmpty())
        return {};
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    option.textAlignment = box->alignment();
    QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    if (box->isCheckable())
        title |= box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    return inWindow(box, title);
}

// What a control draws: a label without a background its words, anything
// else its rectangle.
inline QList<Shape> shapesOf(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || !label->pixmap().isNull() || label->autoFillBackground())
        return {{w, QString(), inWindow(w, w->rect())}};

    QString text = label->text();
    if (label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    const QFontMetrics metrics = label->fontMetrics();
    const QRect whole = label->style()->itemTextRect(metrics, label->contentsRect(), label->alignment(),
                                                     label->isEnabled(), text);
    QList<Shape> words;
    for (int i = 0; i < text.size();) {
        if (text.at(i).isSpace()) {
            ++i;
            continue;
        }
        int end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const int x = whole.left() + metrics.horizontalAdvance(text.left(i));
        const QRect word(x, whole.top(), metrics.horizontalAdvance(text.mid(i, end - i)), whole.height());
        words.push_back({w, QLatin1Char('"') + text.mid(i, end - i) + QLatin1Char('"'), inWindow(w, word)});
        i = end;
    }
    return words;
}

// A radio button whose rectangle crosses the top edge of a title-less group
// box beside it, inside the box's width.
inline bool isTitleOf(const QWidget* radio, const QWidget* box)
{
    auto* group = qobject_cast<const QGroupBox*>(box);
    if (!qobject_cast<const QRadioButton*>(radio) || !group || !group->title().isEmpty())
        return false;
    const QRect r = radio->geometry(), b = box->geometry();
    return r.top() <= b.top() && r.bottom() >= b.top() && r.left() > b.left() && r.right() < b.right();
}

inline QString describe(const Shape& s)
{
    QString text = s.widget->objectName();
    if (!s.part.isEmpty())
        text += QLatin1Char(' ') + s.part;
    return text + QStringLiteral(" (%1,%2 %3x%4)").arg(s.rect.x()).arg(s.rect.y()).arg(s.rect.width()).arg(s.rect.height());
}

inline void collide(const QList<Shape>& a, const QList<Shape>& b, QStringList& found)
{
    for (const Shape& x : a)
        for (const Shape& y : b)
            if (x.rect.intersects(y.rect))
                found << describe(x) + QStringLiteral(" overlaps ") + describe(y);
}

// Every overlap among the visible controls of the window, one line each.
inline QStringList find(QWidget* window)
{
    QStringList found;
    QList<QWidget*> containers{window};
    containers += window->findChildren<QWidget*>();
    for (QWidget* container : containers) {
        if (!container->isVisible() || (container != window && controlsIn(container->parentWidget()).indexOf(container) < 0))
            continue;
        const QList<QWidget*> controls = controlsIn(container);
        for (int i = 0; i < controls.size(); ++i) {
            for (int j = i + 1; j < controls.size(); ++j) {
                QWidget* a = controls[i];
                QWidget* b = controls[j];
                if (isTitleOf(a, b) || isTitleOf(b, a)) {
                    QWidget* radio = isTitleOf(a, b) ? a : b;
                    QWidget* box = radio == a ? b : a;
                    for (QWidget* inside : controlsIn(box))
                        collide(shapesOf(radio), shapesOf(inside), found);
                    continue;
                }
                collide(shapesOf(a), shapesOf(b), found);
            }
        }
        if (auto* box = qobject_cast<QGroupBox*>(container)) {
            const QRect title = groupBoxTitle(box);
            if (!title.isEmpty())
                for (QWidget* inside : controlsIn(box))
                    collide({{box, QStringLiteral("title"), title}}, shapesOf(inside), found);
        }
    }
    return found;
}

} // namespace Overlaps
