#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

// A pop-up menu as readable lines, so that tests compare whole menus without showing them:
//   "Text #id"           an item ("[x]" appended when ticked, "(off)" when disabled)
//   "Text >"             a submenu, its items follow indented by two spaces
//   "---"                a separator
//   "## Text"            a section header
inline void appendMenuListing(const juce::PopupMenu& menu, const std::string& indent, std::vector<std::string>& lines)
{
    juce::PopupMenu::MenuItemIterator iterator(menu, false);
    while (iterator.next())
    {
        const auto& item = iterator.getItem();
        std::string line = indent;
        if (item.isSeparator)
            line += "---";
        else if (item.isSectionHeader)
            line += "## " + item.text.toStdString();
        else if (item.subMenu != nullptr)
            line += item.text.toStdString() + " >";
        else
            line += item.text.toStdString() + " #" + std::to_string(item.itemID);

        if (!item.isSeparator && !item.isSectionHeader)
        {
            if (item.isTicked)
                line += " [x]";
            if (!item.isEnabled)
                line += " (off)";
        }
        lines.push_back(line);

        if (item.subMenu != nullptr)
            appendMenuListing(*item.subMenu, indent + "  ", lines);
    }
}

inline std::vector<std::string> menuListing(const juce::PopupMenu& menu)
{
    std::vector<std::string> lines;
    appendMenuListing(menu, "", lines);
    return lines;
}

// Only the ticked lines of a listing, without indentation.
inline std::vector<std::string> tickedItems(const juce::PopupMenu& menu)
{
    std::vector<std::string> ticked;
    for (auto line : menuListing(menu))
    {
        const auto first = line.find_first_not_of(' ');
        line = line.substr(first == std::string::npos ? 0 : first);
        if (line.find(" [x]") != std::string::npos)
            ticked.push_back(line);
    }
    return ticked;
}
