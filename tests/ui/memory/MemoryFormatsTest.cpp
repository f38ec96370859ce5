#include <gtest/gtest.h>

#include "memory/MemoryFormats.h"
#include "models/JSONValue.h"

namespace {

JSONValue text(const char* value)
{
    return JSONValue::string(QString::fromUtf8(value));
}

} // namespace

// Keys of a details line, and of an object value inside it, follow Unicode scalar order: capitals before small
// letters, and a key beyond the basic plane after every key inside it, whatever order UTF-16 units would give.
TEST(MemoryFormatsTest, TheDetailsLineOrdersKeysByUnicodeScalars)
{
    const struct
    {
        const char* name;
        std::map<QString, JSONValue> details;
        const char* line;
    } cases[] = {
        {"kinds of value", {{"b", JSONValue::number(2)}, {"a", JSONValue::boolean(true)}}, "a: yes · b: 2"},
        {"case", {{"b", text("1")}, {"B", text("2")}, {"a", text("3")}}, "B: 2 · a: 3 · b: 1"},
        {"beyond the basic plane",
         {{QString::fromUtf8("😀"), JSONValue::number(1)}, {QString::fromUtf8("～"), JSONValue::number(2)}},
         "～: 2 · 😀: 1"},
        {"shared prefix",
         {{QString::fromUtf8("k😀"), text("x")}, {QString::fromUtf8("k～"), text("y")}, {"k", text("z")}},
         "k: z · k～: y · k😀: x"},
        {"inside an object value",
         {{"x", JSONValue::object({{QString::fromUtf8("😀"), JSONValue::number(1)},
                                   {QString::fromUtf8("～"), JSONValue::number(2)}})}},
         "x: ～: 2, 😀: 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryFormats::detailsLine(c.details), QString::fromUtf8(c.line)) << c.name;
}
