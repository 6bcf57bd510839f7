#include "engine/SafeXml.h"

#include <cstring>
#include <set>
#include <vector>

namespace
{
using Pointer = juce::String::CharPointerType;

bool startsWith(Pointer p, const char* prefix)
{
    return juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(prefix),
                                                 static_cast<int>(std::strlen(prefix)))
           == 0;
}

// Moves p past the first occurrence of the terminator; false when there is none.
bool skipPast(Pointer& p, const char* terminator)
{
    const int index = p.indexOf(juce::CharPointer_ASCII(terminator));
    if (index < 0)
        return false;
    p += index + static_cast<int>(std::strlen(terminator));
    return true;
}

// The framework's number reader keeps a decimal exponent in an int without a bound; ten or more significant
// exponent digits after a number ("1e4294967297") overflow it, which is undefined behaviour and in practice reads
// another number. The reader takes white space, a sign, digits with at most one point, then the exponent.
bool hasOversizedExponent(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '+' || *p == '-')
        ++p;

    bool digitFound = false, pointFound = false;
    for (;; ++p)
    {
        if (p.isDigit())
            digitFound = true;
        else if (*p == '.' && !pointFound)
            pointFound = true;
        else
            break;
    }
    if (!digitFound || (*p != 'e' && *p != 'E'))
        return false;

    ++p;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p == '0')
        ++p;
    int digits = 0;
    for (; p.isDigit(); ++p)
        ++digits;
    return digits > 9;
}

bool hasUnsafeAttribute(const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };
    while (!pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        // The value tree's own reading of the attributes, so that the names are the ones it would hold.
        juce::NamedValueSet properties;
        properties.setFromXmlAttributes(*element);
        std::set<juce::String> names;
        for (int i = 0; i < properties.size(); ++i)
        {
            if (!names.insert(properties.getName(i).toString()).second)
                return true;
            const auto& value = properties.getValueAt(i);
            if (value.isString() && hasOversizedExponent(value.toString()))
                return true;
        }

        for (auto* child : element->getChildIterator())
            pending.push_back(child);
    }
    return false;
}
} // namespace

bool isSafeForXmlParser(const juce::String& text)
{
    bool rootStarted = false;
    int depth = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith(p, "<?"))
        {
            if (!skipPast(p, "?>"))
                return true; // unterminated: the parser refuses it
            continue;
        }
        if (startsWith(p, "<!--"))
        {
            if (!skipPast(p, "-->"))
                return true;
            continue;
        }
        if (startsWith(p, "<![CDATA["))
        {
            if (!skipPast(p, "]]>"))
                return true;
            continue;
        }
        if (startsWith(p, "<!"))
        {
            // Case as the parser compares it, and in any other case too.
            if (juce::CharacterFunctions::compareIgnoreCaseUpTo(p, juce::CharPointer_ASCII("<!DOCTYPE"), 9) == 0)
                return false;
            ++p;
            continue;
        }
        if (startsWith(p, "</"))
        {
            depth = juce::jmax(0, depth - 1);
            ++p;
            continue;
        }

        // From the root's start tag on, no "<?" may appear anywhere, not even inside a tag or a value: the parser
        // takes it as a processing instruction wherever it skips white space.
        if (!rootStarted)
        {
            rootStarted = true;
            if (p.indexOf(juce::CharPointer_ASCII("<?")) >= 0)
                return false;
        }

        // A start tag: find its end, stepping over quoted attribute values (which may hold "/" and ">").
        if (++depth > maxExternalXmlDepth)
            return false;

        ++p;
        juce::juce_wchar previous = 0;
        while (!p.isEmpty() && *p != '>')
        {
            const auto c = *p;
            if (c == '"' || c == '\'')
            {
                ++p;
                while (!p.isEmpty() && *p != c)
                    ++p;
                if (p.isEmpty())
                    return true;
            }
            previous = *p;
            ++p;
        }
        if (previous == '/')
            --depth;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseExternalXml(const juce::String& text)
{
    if (!isSafeForXmlParser(text))
        return {};

    auto xml = juce::XmlDocument::parse(text);
    if (xml != nullptr && hasUnsafeAttribute(*xml))
        return {};
    return xml;
}
