#include "FolderListing.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include <unicode/coll.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

bool isHiddenName(const std::string& name)
{
    return name == ".git" || name == ".DS_Store" || name == ".tollin";
}

// The comparison a file manager sorts names by: letters before case, digit runs by value.
std::unique_ptr<icu::Collator> naturalOrder()
{
    // Without a language of its own (the C/POSIX locale) ICU would compare code points; the
    // root collation is the sensible default there.
    icu::Locale locale = icu::Locale::getDefault();
    if (*locale.getLanguage() == '\0' || std::string_view(locale.getVariant()) == "POSIX")
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator)
        return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::TERTIARY);
    return collator;
}

} // namespace

std::vector<FolderEntry> FolderListing::entries(const fs::path& folder)
{
    std::vector<FolderEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (isHiddenName(name))
            continue;
        std::error_code error;
        // is_directory follows links; a broken link or an unreadable entry counts as a file.
        bool isDirectory = entry.is_directory(error) && !error;
        entries.push_back({entry.path(), isDirectory});
    }

    std::unique_ptr<icu::Collator> collator = naturalOrder();
    std::stable_sort(entries.begin(), entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        std::string nameA = a.name(), nameB = b.name();
        if (!collator)
            return nameA < nameB;
        UErrorCode status = U_ZERO_ERROR;
        return collator->compareUTF8(nameA, nameB, status) == UCOL_LESS;
    });
    return entries;
}

} // namespace tollin
