/*
 * Builds tar archives for tests from a list of strings, through libarchive and straight to the
 * given path. The form without modes gives each entry mode 0 and passes on to the form with modes,
 * where the text of an entry alone decides its kind.
 */
#include "TemplateArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace tollin::test {

void writeArchive(const std::filesystem::path& path, const std::vector<std::string>& entries,
                  bool gzip)
{
    std::vector<std::pair<std::string, unsigned>> withModes;
    for (const std::string& spec : entries)
        withModes.emplace_back(spec, 0);
    writeArchiveWithModes(path, withModes, gzip);
}

void writeArchiveWithModes(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, unsigned>>& entries, bool gzip)
{
    archive* a = archive_write_new();
    if (gzip)
        archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        // The handle is a raw pointer, so it has to be freed by hand before the throw.
        archive_write_free(a);
        throw std::runtime_error("cannot write the archive " + path.string());
    }
    for (const auto& [spec, mode] : entries) {
        archive_entry* entry = archive_entry_new();
        std::string name = spec;
        // Looked for before the trailing slash, so "a -> b/" is a link named "a" to "b/"; the 4
        // below is the length of " -> ".
        if (auto arrow = spec.find(" -> "); arrow != std::string::npos) {
            name = spec.substr(0, arrow);
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, spec.substr(arrow + 4).c_str());
            archive_entry_set_perm(entry, mode ? mode : 0777);
        } else if (spec.back() == '/') {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, mode ? mode : 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, mode ? mode : 0644);
            // The tar header carries the size, so it is set before the header is written:
            // "a/b.txt" gets size 7 and those 7 bytes as its content.
            archive_entry_set_size(entry, static_cast<la_int64_t>(spec.size()));
        }
        archive_entry_set_pathname(entry, name.c_str());
        archive_write_header(a, entry);
        if (archive_entry_filetype(entry) == AE_IFREG)
            archive_write_data(a, spec.data(), spec.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace tollin::test
