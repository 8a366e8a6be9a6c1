// The small pieces the main window's cards are made of, shared by the files that build them.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <string_view>

namespace umbraveil::app::card_parts {

inline QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label styled by its role in the window's style sheet.
inline QLabel* make_label(const QString& text, const char* role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("role", role);
    return label;
}

// A frame that only arranges its children; the card's own fill shows through.
inline QFrame* make_row(const QString& name, QWidget* parent)
{
    auto* row = new QFrame(parent);
    row->setObjectName(name);
    row->setProperty("role", "row");
    return row;
}

} // namespace umbraveil::app::card_parts
