#include "update/SafeJson.h"

#include <climits>
#include <cstdint>
#include <optional>

namespace quillfern::update
{
namespace
{
// Walks the text along the framework parser's own grammar, character by character as it reads them, and stops at
// the first place where the parser would fail or where reading on would be unsafe. It never moves past the end
// of the text.
class JsonScan
{
public:
    explicit JsonScan(const juce::String& text) : p(text.getCharPointer()) {}

    bool document()
    {
        skipWhitespace();
        if (matchIf('{'))
            return object(1);
        if (matchIf('['))
            return array(1);
        return false;
    }

private:
    juce::String::CharPointerType p;

    juce::juce_wchar peek() const { return *p; }

    // The parser's readChar, except that the end of the text is never passed.
    juce::juce_wchar next()
    {
        const auto c = *p;
        if (c != 0)
            ++p;
        return c;
    }

    bool matchIf(char c)
    {
        if (peek() != static_cast<juce::juce_wchar>(c))
            return false;
        ++p;
        return true;
    }

    bool matchString(const char* t)
    {
        while (*t != 0)
            if (! matchIf(*t++))
                return false;
        return true;
    }

    void skipWhitespace() { p = p.findEndOfWhitespace(); }

    static bool isDigit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }

    bool value(int depth)
    {
        skipWhitespace();
        const auto c = next();

        switch (c)
        {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"':
            case '\'': return string(c).has_value();
            case '-':
                skipWhitespace();
                return isDigit(peek()) && number();
            case 't': return matchString("rue");
            case 'f': return matchString("alse");
            case 'n': return matchString("ull");
            default: break;
        }

        if (isDigit(c))
        {
            --p;
            return number();
        }

        return false;
    }

    bool object(int depth)
    {
        if (depth > maxExternalJsonDepth)
            return false;

        for (;;)
        {
            skipWhitespace();
            const auto c = next();

            if (c == '}')
                return true;

            if (c != '"')
                return false;

            // A property name must not be empty.
            const auto nameLength = string('"');
            if (! nameLength.has_value() || *nameLength == 0)
                return false;

            skipWhitespace();
            if (next() != ':')
                return false;

            if (! value(depth))
                return false;

            skipWhitespace();
            if (matchIf(','))
                continue;
            return matchIf('}');
        }
    }

    bool array(int depth)
    {
        if (depth > maxExternalJsonDepth)
            return false;

        for (;;)
        {
            skipWhitespace();

            if (matchIf(']'))
                return true;

            if (peek() == 0 || ! value(depth))
                return false;

            skipWhitespace();
            if (matchIf(','))
                continue;
            return matchIf(']');
        }
    }

    // The number of characters the string holds once its escapes are read, or nothing when the parser refuses it.
    std::optional<int> string(juce::juce_wchar quote)
    {
        int length = 0;

        for (;; ++length)
        {
            auto c = next();

            if (c == quote)
                return length;

            if (c == '\\')
            {
                c = next();

                if (c == 'u')
                {
                    c = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue(next());
                        if (digit < 0)
                            return std::nullopt;
                        c = static_cast<juce::juce_wchar>((c << 4) + static_cast<juce::juce_wchar>(digit));
                    }
                }
            }

            // The end of the text, or an escape that stands for a zero character.
            if (c == 0)
                return std::nullopt;
        }
    }

    // At the first digit. The parser first sums the digits as a 64-bit integer; at a point or an exponent it reads
    // the number again from its first digit as a double.
    bool number()
    {
        const auto start = p;
        std::uint64_t whole = 0;

        while (isDigit(peek()))
        {
            const auto digit = static_cast<std::uint64_t>(next() - '0');
            if (whole > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10)
                return false;
            whole = whole * 10 + digit;
        }

        const auto c = peek();

        if (c == '.' || c == 'e' || c == 'E')
        {
            p = start;
            return decimal();
        }

        return c == 0 || c == ',' || c == '}' || c == ']' || juce::CharacterFunctions::isWhitespace(c);
    }

    // The framework's double reader from the first digit: digits with at most one point, then an exponent when
    // digits follow the "e" and its sign; otherwise it stops at the "e". Whatever follows is the container's to
    // judge, as in the parser.
    bool decimal()
    {
        bool pointFound = false;
        for (;;)
        {
            if (isDigit(peek()))
                ++p;
            else if (! pointFound && peek() == '.')
            {
                pointFound = true;
                ++p;
            }
            else
                break;
        }

        if (peek() != 'e' && peek() != 'E')
            return true;

        const auto startOfExponent = p;
        ++p;
        if (peek() == '-' || peek() == '+')
            ++p;

        bool digitFound = false;
        while (peek() == '0')
        {
            digitFound = true;
            ++p;
        }

        int significantDigits = 0;
        while (isDigit(peek()))
        {
            digitFound = true;
            ++significantDigits;
            ++p;
        }

        if (significantDigits > 9)
            return false;

        if (! digitFound)
            p = startOfExponent;

        return true;
    }
};
} // namespace

bool isSafeForJsonParser(const juce::String& text)
{
    return JsonScan(text).document();
}

juce::var parseExternalJson(const juce::String& text)
{
    return isSafeForJsonParser(text) ? juce::JSON::parse(text) : juce::var();
}

juce::String textFromUtf8(const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > static_cast<size_t>(INT_MAX))
        return {};

    const auto* bytes = static_cast<const char*>(data);
    const auto size = static_cast<int>(numBytes);
    return juce::CharPointer_UTF8::isValidString(bytes, size) ? juce::String::fromUTF8(bytes, size) : juce::String();
}
} // namespace quillfern::update
