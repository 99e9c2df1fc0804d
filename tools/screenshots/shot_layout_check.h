#pragma once

#include <QStringList>

class QWidget;

// What a user would find squashed or cut in a shown widget tree: a scroll
// area (a page, a card's body) smaller than a third of its window while its
// content needs more, a laid-out widget below its layout's minimum while its
// window is not, a label smaller than its text. One line per fault, naming
// the widget by its object names up to the window.
QStringList layoutFaults(QWidget *root);
