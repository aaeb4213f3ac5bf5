/*
 * Feeds JSON texts through the shared read checker to pin which content blocks they decode to,
 * what those blocks look like when written back, and which inputs are refused. A second test
 * covers writing alone, where a value JSON has no form for must throw.
 */
#include <gtest/gtest.h>

#include "ContentBlock.h"
#include "MessageCases.h"

namespace tollin {
namespace {

using test::ReadCase;

TEST(ContentBlock, ReadsTextAndLinksAndKeepsOtherKindsWhole)
{
    const char* image = R"({"type":"image","mimeType":"image/png","data":"AAA=","n":2.5})";
    // The kind is matched with case, so "Text" is kept whole as another kind rather than refused.
    // Known kinds drop members they do not model, such as annotations and size.
    test::checkReads<ContentBlock>({
        {R"({"type":"text","text":"hi","annotations":{}})", ContentBlock::text("hi"),
         R"({"type":"text","text":"hi"})"},
        {R"({"type":"resource_link","uri":"file:///a.py","name":"a.py","size":3})",
         ContentBlock::resourceLink("file:///a.py", "a.py"),
         R"({"type":"resource_link","uri":"file:///a.py","name":"a.py"})"},
        {image, ContentBlock{ContentBlock::Other{"image", JSONValue::parse(image)}}, image},
        {R"({"type":"Text","text":"hi"})",
         ContentBlock{ContentBlock::Other{"Text", JSONValue::parse(R"({"type":"Text","text":"hi"})")}}},
        {R"({"type":"resource_link","uri":"file:///a.py"})", std::nullopt},
        {R"({"type":"text","text":5})", std::nullopt},
        {R"({"type":"text"})", std::nullopt},
        {R"({"text":"hi"})", std::nullopt},
        {R"({"type":1,"text":"hi"})", std::nullopt},
        {R"("hi")", std::nullopt},
    });
}

TEST(ContentBlock, AnOtherBlockThatJSONCannotCarryFailsToWrite)
{
    // JSON has no infinity, so this object can be built in memory but not written.
    ContentBlock block{ContentBlock::Other{
        "image", JSONValue::object({{"type", "image"}, {"n", std::numeric_limits<double>::infinity()}})}};
    EXPECT_THROW(JSONValue::encoding(block), JSONEncodingError);
}

} // namespace
} // namespace tollin
