#include "bridge_common/Json.h"

#include "bridge_common/LineFraming.h"
#include "bridge_common/NumberText.h"
#include "bridge_common/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>

namespace bridge
{

using detail::appendUtf8;
using detail::replacementChar;

namespace
{
    // Works on whole code points, not bytes. Only the quote, the backslash and the control
    // characters below 0x20 are escaped; other characters go out as plain UTF-8.
    void writeJsonString(std::string& out, const juce::String& text)
    {
        out += '"';

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            switch (c)
            {
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20)
                    {
                        char escape[8];
                        std::snprintf(escape, sizeof(escape), "\\u%04x", (unsigned) c);
                        out += escape;
                    }
                    else if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
                    {
                        // Surrogate halves and values above 0x10ffff have no valid UTF-8 form, so
                        // writing them as they are would make the whole output invalid.
                        out += replacementChar;
                    }
                    else
                    {
                        appendUtf8(out, c);
                    }
                    break;
            }
        }

        out += '"';
    }

    // std::to_chars gives the shortest digits that read back as the same double and ignores the
    // locale, so the decimal point is never a comma. 0.1 stays 0.1, 3.0 comes out as 3 and gains
    // .0, and 1e+300 is left alone because it has an e.
    void writeDouble(std::string& out, double d)
    {
        // JSON has no spelling for infinity or NaN.
        if (! std::isfinite(d))
        {
            out += "null";
            return;
        }

        char buffer[64];
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), d);
        // std::to_chars writes no terminator, so the end has to come from r.ptr.
        std::string text(buffer, r.ptr);

        // Keep a whole double recognisable as a double when it is read back.
        if (text.find_first_of(".eE") == std::string::npos)
            text += ".0";

        out += text;
    }

    // Holds the layout settings and the growing output for one call of toJson. It is filled by
    // aggregate initialisation there, so the order of the three fields matters.
    struct JsonWriter
    {
        bool oneLine;
        // Borrowed, not copied: the text must outlive the writer. It is read only in the
        // multi-line layout.
        const char* newLine;
        std::string out;

        void indent(int level)
        {
            out.append((size_t) level * 2, ' ');
        }

        // Separator and line start before element `index` of a container at `level`.
        void beginItem(int index, int level)
        {
            // With several lines the line break follows the comma, so no space is added. The array
            // 1, 2 becomes [1, 2] on one line; otherwise each element gets its own line, indented
            // two spaces deeper than the bracket.
            if (index > 0)
                out += oneLine ? ", " : ",";
            if (! oneLine)
            {
                out += newLine;
                indent(level + 1);
            }
        }

        // The closing bracket of a non-empty multi-line container stands on its own line.
        void endItems(int count, int level)
        {
            // An empty container skips this and stays [] or {} in both layouts, since beginItem
            // never started a line for it.
            if (count > 0 && ! oneLine)
            {
                out += newLine;
                indent(level);
            }
        }

        // Level is the depth of the container that v opens, so children are written with level +
        // 1. The recursion has no depth limit of its own, so the tree must not contain itself.
        void write(const juce::var& v, int level)
        {
            if (v.isString())
            {
                writeJsonString(out, v.toString());
            }
            else if (v.isBool())
            {
                out += (bool) v ? "true" : "false";
            }
            else if (v.isInt() || v.isInt64())
            {
                // The 64-bit cast covers both integer widths without loss.
                out += std::to_string((juce::int64) v);
            }
            else if (v.isDouble())
            {
                writeDouble(out, (double) v);
            }
            else if (auto* array = v.getArray(); array != nullptr && v.isArray())
            {
                out += '[';
                for (int i = 0; i < array->size(); ++i)
                {
                    beginItem(i, level);
                    write(array->getReference(i), level + 1);
                }
                endItems(array->size(), level);
                out += ']';
            }
            else if (auto* object = v.getDynamicObject())
            {
                const auto& props = object->getProperties();
                out += '{';
                for (int i = 0; i < props.size(); ++i)
                {
                    beginItem(i, level);
                    writeJsonString(out, props.getName(i).toString());
                    out += ": ";
                    write(props.getValueAt(i), level + 1);
                }
                endItems(props.size(), level);
                out += '}';
            }
            else
            {
                out += "null"; // void, undefined, methods, binary data, foreign objects
            }
        }
    };

    //==========================================================================
    class JsonParser
    {
    public:
        JsonParser(const char* textToParse, size_t size, KeyNameBudget* keyBudget)
            : text(textToParse), end(textToParse + size), pos(textToParse), budget(keyBudget) {}

        // On failure result may hold a half-built tree, which is why parseJson hands in a local
        // variable.
        bool parse(juce::var& result, juce::String& error)
        {
            skipWhitespace();
            if (! parseValue(result, 0))
            {
                error = message;
                return false;
            }

            skipWhitespace();
            if (pos != end)
            {
                fail("Unexpected text after the JSON value");
                error = message;
                return false;
            }

            return true;
        }

    private:
        const char* text;
        const char* end;
        const char* pos;
        juce::String message;
        std::unordered_set<std::string> keyNames;
        KeyNameBudget* budget;

        // Returns false in every case so that callers can write return fail(...). The first
        // message is kept. The position is taken from pos, so a caller that wants to point at an
        // earlier place must move pos back first.
        bool fail(const char* what)
        {
            if (message.isEmpty())
            {
                int lineNumber = 1, column = 1;
                for (auto* p = text; p < pos && p < end; ++p)
                {
                    if (*p == '\n')
                    {
                        ++lineNumber;
                        column = 1;
                    }
                    else if ((*p & 0xc0) != 0x80)
                    {
                        ++column;
                    }
                }
                message = juce::String(lineNumber) + ":" + juce::String(column) + ": error: " + what;
            }
            return false;
        }

        void skipWhitespace()
        {
            while (pos != end && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r'))
                ++pos;
        }

        // Compares a prefix only. Trailing letters, as in truex, are left for the caller, which
        // then finds neither a separator nor the end. The length test comes first so that memcmp
        // stays inside the input.
        bool matchLiteral(const char* literal)
        {
            const auto length = std::strlen(literal);
            if ((size_t) (end - pos) < length || std::memcmp(pos, literal, length) != 0)
                return fail("Syntax error");
            pos += length;
            return true;
        }

        // The first byte alone decides the type. Depth is the number of containers already open
        // around this value, so an outermost array or object is parsed with depth 1.
        bool parseValue(juce::var& result, int depth)
        {
            if (pos == end)
                return fail("Unexpected end of input");

            switch (*pos)
            {
                case '{': return parseObject(result, depth + 1);
                case '[': return parseArray(result, depth + 1);
                case '"':
                {
                    juce::String s;
                    if (! parseString(s))
                        return false;
                    result = s;
                    return true;
                }
                case 't': result = true;  return matchLiteral("true");
                case 'f': result = false; return matchLiteral("false");
                case 'n': result = juce::var(); return matchLiteral("null");
                default:
                    if (*pos == '-' || (*pos >= '0' && *pos <= '9'))
                        return parseNumber(result);
                    return fail("Syntax error");
            }
        }

        bool parseObject(juce::var& result, int depth)
        {
            if (depth > maxJsonDepth)
                return fail("Nesting too deep");

            ++pos;
            auto* object = new juce::DynamicObject();
            result = juce::var(object);
            skipWhitespace();

            if (pos != end && *pos == '}')
            {
                ++pos;
                return true;
            }

            for (int members = 0;; ++members)
            {
                skipWhitespace();
                if (pos == end || *pos != '"')
                    return fail("Expected a property name in double-quotes");

                if (members >= maxJsonObjectMembers)
                    return fail("Too many members in one object");

                const auto* keyStart = pos;
                juce::String key;
                if (! parseString(key))
                    return false;

                if (key.isEmpty())
                {
                    pos = keyStart;
                    return fail("Invalid property name");
                }

                auto name = key.toStdString();
                if (keyNames.size() >= (size_t) maxJsonKeyNames && keyNames.count(name) == 0)
                {
                    pos = keyStart;
                    return fail("Too many different property names");
                }
                if (budget != nullptr && keyNames.count(name) == 0 && ! budget->admit(name))
                {
                    pos = keyStart;
                    return fail(keyBudgetSpent);
                }
                keyNames.insert(std::move(name));

                skipWhitespace();
                if (pos == end || *pos != ':')
                    return fail("Expected ':'");
                ++pos;
                skipWhitespace();

                juce::var value;
                if (! parseValue(value, depth))
                    return false;

                object->setProperty(juce::Identifier(key), value);

                skipWhitespace();
                if (pos != end && *pos == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos != end && *pos == '}')
                {
                    ++pos;
                    return true;
                }
                return fail("Expected ',' or '}'");
            }
        }

        bool parseArray(juce::var& result, int depth)
        {
            if (depth > maxJsonDepth)
                return fail("Nesting too deep");

            ++pos;
            result = juce::var(juce::Array<juce::var>());
            // Points into the array that result holds, so elements are added in place and result
            // must not be reassigned during the loop.
            auto* array = result.getArray();
            skipWhitespace();

            if (pos != end && *pos == ']')
            {
                ++pos;
                return true;
            }

            for (;;)
            {
                skipWhitespace();
                juce::var value;
                // After a comma a closing bracket is not a value, so [1,] fails here.
                if (! parseValue(value, depth))
                    return false;
                array->add(std::move(value));

                skipWhitespace();
                if (pos != end && *pos == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos != end && *pos == ']')
                {
                    ++pos;
                    return true;
                }
                return fail("Expected ',' or ']'");
            }
        }

        // Needs exactly four hex digits, in either case, and builds the value from the left: 00e9
        // gives 0xe9. pos moves only on success, so an error points at the first digit.
        bool readHex4(uint32_t& value)
        {
            if (end - pos < 4)
                return fail("Syntax error in unicode escape sequence");

            value = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int digit = juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) (unsigned char) pos[i]);
                if (digit < 0)
                    return fail("Syntax error in unicode escape sequence");
                value = (value << 4) | (uint32_t) digit;
            }
            pos += 4;
            return true;
        }

        // Used for names and values alike. Bytes are collected first and decoded together at the
        // end, so a multi-byte character is never split and escapes can be mixed with plain UTF-8.
        bool parseString(juce::String& result)
        {
            ++pos; // opening quote
            std::string bytes;

            for (;;)
            {
                if (pos == end)
                    return fail("Unexpected end of input in string constant");

                // Unsigned, so that bytes from 0x80 up are not negative and do not fall under the
                // control character test below.
                const auto c = (unsigned char) *pos;

                if (c == '"')
                {
                    ++pos;
                    break;
                }

                if (c < 0x20)
                    return fail("Control character in string constant");

                if (c != '\\')
                {
                    bytes += (char) c;
                    ++pos;
                    continue;
                }

                ++pos;
                if (pos == end)
                    return fail("Unexpected end of input in string constant");

                const char e = *pos++;
                switch (e)
                {
                    case '"':  bytes += '"'; break;
                    case '\\': bytes += '\\'; break;
                    case '/':  bytes += '/'; break;
                    case 'b':  bytes += '\b'; break;
                    case 'f':  bytes += '\f'; break;
                    case 'n':  bytes += '\n'; break;
                    case 'r':  bytes += '\r'; break;
                    case 't':  bytes += '\t'; break;
                    case 'u':
                    {
                        uint32_t code = 0;
                        if (! readHex4(code))
                            return false;

                        if (code >= 0xd800 && code <= 0xdbff && end - pos >= 6 && pos[0] == '\\' && pos[1] == 'u')
                        {
                            const auto* save = pos;
                            pos += 2;
                            uint32_t low = 0;
                            if (! readHex4(low))
                                return false;
                            if (low >= 0xdc00 && low <= 0xdfff)
                                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                            else
                                pos = save; // the second escape stands on its own
                        }

                        if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                            bytes += replacementChar; // a NUL would cut the text; lone halves are not characters
                        else
                            appendUtf8(bytes, (juce::juce_wchar) code);
                        break;
                    }
                    default:
                        // Steps back so that the error points at the offending letter.
                        --pos;
                        return fail("Invalid escape sequence");
                }
            }

            result = decodeUtf8Lossy(bytes.data(), bytes.size());
            return true;
        }

        bool parseNumber(juce::var& result)
        {
            const auto* start = pos;
            bool isInteger = true;

            if (*pos == '-')
                ++pos;

            if (pos == end || ! (*pos >= '0' && *pos <= '9'))
                return fail("Syntax error in number");

            if (*pos == '0')
                ++pos;
            else
                while (pos != end && *pos >= '0' && *pos <= '9')
                    ++pos;

            if (pos != end && *pos == '.')
            {
                isInteger = false;
                ++pos;
                if (pos == end || ! (*pos >= '0' && *pos <= '9'))
                    return fail("Syntax error in number");
                while (pos != end && *pos >= '0' && *pos <= '9')
                    ++pos;
            }

            if (pos != end && (*pos == 'e' || *pos == 'E'))
            {
                isInteger = false;
                ++pos;
                if (pos != end && (*pos == '+' || *pos == '-'))
                    ++pos;
                if (pos == end || ! (*pos >= '0' && *pos <= '9'))
                    return fail("Syntax error in number");
                while (pos != end && *pos >= '0' && *pos <= '9')
                    ++pos;
            }

            if (isInteger)
            {
                long long value = 0;
                const auto r = std::from_chars(start, pos, value);
                if (r.ec == std::errc() && r.ptr == pos)
                {
                    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                        result = (int) value;
                    else
                        result = (juce::int64) value;
                    return true;
                }
            }

            // A number beyond a double's range is no number a field could use: null, so the
            // field's own fallback applies. One too small reads as 0.
            const auto d = readNumber(std::string_view(start, (size_t) (pos - start)));
            result = d ? juce::var(*d) : juce::var();
            return true;
        }
    };
}

// Looks only at members of the outermost object and stops at the first one whose name matches.
// Names are compared byte for byte as written, so a name spelled with escapes does not match its
// plain form. The outputs are set only when true is returned; a true result says nothing about the
// text after the value.
bool findRawStringMember(const char* data, size_t size, const char* key,
                         const char*& value, size_t& valueBytes)
{
    const size_t keyBytes = std::strlen(key);
    size_t i = 0;

    const auto skipSpace = [&]
    {
        while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r'))
            ++i;
    };

    // From the opening quote to just past the closing one.
    const auto skipString = [&]
    {
        for (++i; i < size; ++i)
        {
            if (data[i] == '\\')
                ++i;
            else if (data[i] == '"')
            {
                ++i;
                return true;
            }
        }
        return false;
    };

    skipSpace();
    if (i >= size || data[i] != '{')
        return false;
    ++i;

    for (;;)
    {
        skipSpace();
        if (i >= size || data[i] != '"')
            return false;

        const size_t keyStart = i + 1;
        if (! skipString())
            return false;

        // skipString leaves i one past the closing quote. In {"ab":1} keyStart is 2 and i is 5, so
        // the length is 5 - 1 - 2 = 2. Lengths are compared first, which keeps memcmp inside the
        // name.
        const bool wanted = i - 1 - keyStart == keyBytes && std::memcmp(data + keyStart, key, keyBytes) == 0;

        skipSpace();
        if (i >= size || data[i] != ':')
            return false;
        ++i;
        skipSpace();
        if (i >= size)
            return false;

        if (data[i] == '"')
        {
            const size_t valueStart = i + 1;
            if (! skipString())
                return false;

            if (wanted)
            {
                // Points into data with escapes still in place and no terminator, so it is valid
                // only as long as data is and must be used with valueBytes.
                value = data + valueStart;
                valueBytes = i - 1 - valueStart;
                return true;
            }
        }
        else if (wanted)
        {
            // The name was found but its value is not a string; later members are not tried.
            return false;
        }
        else if (data[i] == '{' || data[i] == '[')
        {
            // Skips a nested container by counting brackets without telling the two kinds apart.
            // The first byte is an opening one, so depth is 1 before anything can lower it.
            // Strings are jumped over whole: in [{"a":"]"}] the quoted bracket does not count and
            // depth runs 1, 2, 1, 0.
            size_t depth = 0;

            while (i < size)
            {
                const char c = data[i];

                if (c == '"')
                {
                    if (! skipString())
                        return false;
                    continue;
                }

                ++i;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    break;
            }

            // The input ended while a container was still open.
            if (depth != 0)
                return false;
        }
        else
        {
            // Numbers, true, false and null are stepped over without checking their spelling.
            while (i < size && data[i] != ',' && data[i] != '}')
                ++i;
        }

        skipSpace();
        // A closing brace ends the search here as well: there are no more members, so the name is
        // absent.
        if (i >= size || data[i] != ',')
            return false;
        ++i;
    }
}

// A null newLine means CRLF. When oneLine is set, newLine has no effect.
juce::String toJson(const juce::var& value, bool oneLine, const char* newLine)
{
    JsonWriter writer { oneLine, newLine != nullptr ? newLine : "\r\n", {} };
    writer.write(value, 0);
    return juce::String::fromUTF8(writer.out.data(), (int) writer.out.size());
}

KeyNameBudget::KeyNameBudget(size_t maxNames, size_t maxBytes) : nameLimit(maxNames), byteLimit(maxBytes) {}

bool KeyNameBudget::admit(const std::string& name)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (names.count(name) != 0)
        return true;
    if (names.size() >= nameLimit || bytes + name.size() > byteLimit)
        return false;
    bytes += name.size();
    names.insert(name);
    return true;
}

bool parseJson(const juce::String& text, juce::var& result, juce::String* errorText, KeyNameBudget* budget)
{
    JsonParser parser(text.toRawUTF8(), text.getNumBytesAsUTF8(), budget);
    juce::var parsed;
    juce::String error;

    if (! parser.parse(parsed, error))
    {
        result = juce::var();
        if (errorText != nullptr)
            *errorText = error;
        return false;
    }

    result = std::move(parsed);
    return true;
}

} // namespace bridge
