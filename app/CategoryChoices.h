// Which of the categories that are off by default the user ticked, kept from one start of the
// program to the next in the user's settings. No widgets: the window reads and writes through
// these, and tests give them a settings file of their own.
#pragma once

#include <QSettings>
#include <memory>
#include <vector>

#include "umbraveil/Category.h"

namespace umbraveil::app {

// The user's own settings of this program.
std::unique_ptr<QSettings> user_settings();

// The optional categories ticked when the program last ran, in table order; a name this
// version does not know is passed over.
std::vector<Category> remembered_optional_categories(const QSettings& settings);
void remember_optional_categories(QSettings& settings, const std::vector<Category>& ticked);

// The reason the user last gave for a category's boxes; empty when none.
QString remembered_reason(const QSettings& settings, Category category);
void remember_reason(QSettings& settings, Category category, const QString& reason);

} // namespace umbraveil::app
