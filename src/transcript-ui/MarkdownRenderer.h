#pragma once

#include "StyledText.h"
#include "Typography.h"

#include <QString>

#include <string>
#include <unordered_map>

namespace tollin {

// Turns the Markdown of one transcript message into styled text for a typography and a width.
// Agent text is outside input: it is parsed by cmark-gfm into a tree and rendered from the tree,
// never handed to Qt's HTML or Markdown readers.
namespace MarkdownRenderer {

// Nesting deeper than this (quotes, lists, emphasis) is rendered at this depth's indent and
// style, so that no text can exhaust the stack.
constexpr int maximumDepth = 32;

// Texts longer than this (UTF-16 units) are shown as plain paragraphs: the parser's cost on some
// inputs grows faster than their length, and the window must not freeze on one message. So are
// shorter texts of such inputs: thousands of unclosed images among thousands of links, or
// thousands of nested lists or quotes held open over thousands of lines.
constexpr qsizetype plainTextThreshold = 256 * 1024;

StyledText render(const QString& markdown, const Typography& typography, double width);

// The rendered text of one message's top-level blocks, by their Markdown source, kept between
// renders of a message that grows chunk by chunk: a block renders the same wherever it stands,
// so only the blocks a chunk changed (in practice the last) are rendered again. Belongs to one
// typography; a new width starts it afresh.
struct RenderedBlocks {
    int width = 0;
    std::unordered_map<std::string, StyledText> bySource;
};

// The same text as render(markdown, typography, width), with the blocks of the previous render
// taken from `blocks`, which is left holding this render's blocks.
StyledText render(const QString& markdown, const Typography& typography, double width,
                  RenderedBlocks& blocks);

} // namespace MarkdownRenderer

} // namespace tollin
