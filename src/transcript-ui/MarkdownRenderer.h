#pragma once

#include "StyledText.h"
#include "Typography.h"

#include <QString>

namespace tollin {

// Turns the Markdown of one transcript message into styled text for a typography and a width.
// Agent text is outside input: it is parsed by cmark-gfm into a tree and rendered from the tree,
// never handed to Qt's HTML or Markdown readers.
namespace MarkdownRenderer {

// Nesting deeper than this (quotes, lists, emphasis) is rendered at this depth's indent and
// style, so that no text can exhaust the stack.
constexpr int maximumDepth = 32;

// Texts longer than this (UTF-16 units) are shown as plain paragraphs: the parser's cost on some
// inputs grows faster than their length, and the window must not freeze on one message.
constexpr qsizetype plainTextThreshold = 256 * 1024;

StyledText render(const QString& markdown, const Typography& typography, double width);

} // namespace MarkdownRenderer

} // namespace tollin
