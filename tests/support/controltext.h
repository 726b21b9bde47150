#pragma once

#include <QString>

class QWidget;

// What a control shows as its caption: a button's or a label's text, an
// edit's contents, a group box's title; empty for anything else.
QString controlText(const QWidget *widget);
