#include "FileSizeLimit.h"
#include "Files.h"
#include "FolderListing.h"
#include "LoopbackHTTPServer.h"
#include "NewProjectFolder.h"
#include "SmallFileSystem.h"
#include "TemplateArchive.h"
#include "Templates.h"
#include "TemporaryFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using test::writeArchive;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void touch(const fs::path& path, const std::string& text = "")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::vector<std::string> listedNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const FolderEntry& entry : FolderListing::entries(folder))
        names.push_back(entry.name() + (entry.isDirectory ? "/" : ""));
    return names;
}

std::vector<std::string> treeOf(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.push_back(fs::relative(entry.path(), folder).string() +
                        (entry.is_directory() ? "/" : ""));
    std::sort(files.begin(), files.end());
    return files;
}

// MARK: Listing

TEST(FolderListing, FoldersFirstInNaturalOrderWithoutBookkeeping)
{
    TemporaryFolder folder;
    for (const char* file : {"b", "A", "a10", "a9", ".env", ".GIT", ".gitignore", ".DS_Store"})
        touch(folder / file);
    for (const char* dir : {"z", ".git", ".tollin", "run10", "run2"})
        fs::create_directories(folder / dir);
    fs::create_directory_symlink(folder / "z", folder / "link-to-dir");
    fs::create_symlink(folder / "missing", folder / "broken-link");

    EXPECT_THAT(listedNames(folder.path()),
                ElementsAre("link-to-dir/", "run2/", "run10/", "z/", ".env", ".GIT", ".gitignore",
                            "A", "a9", "a10", "b", "broken-link"));
    // A link keeps its own path.
    auto entries = FolderListing::entries(folder.path());
    EXPECT_EQ(entries[0].url, folder / "link-to-dir");
}

TEST(FolderListing, EmptyAndUnlistable)
{
    TemporaryFolder folder;
    fs::create_directories(folder / "only/.git");
    touch(folder / "only/.DS_Store");
    EXPECT_THAT(FolderListing::entries(folder / "only"), IsEmpty());
    touch(folder / "file");
    EXPECT_THROW(FolderListing::entries(folder / "file"), fs::filesystem_error);
    EXPECT_THROW(FolderListing::entries(folder / "missing"), fs::filesystem_error);
}

// MARK: New project folders

TEST(NewProjectFolder, CleansNames)
{
    struct Case {
        std::string name;
        const char* cleaned;
    } cases[] = {
        {"  ", "Untitled"},
        {"...", "Untitled"},
        {"\n . \n", "Untitled"},
        {" a/b: c. ", "a-b- c"},
        {"..hidden", "hidden"},
        {"end...", "end"},
        {"Vision model", "Vision model"},
        // A pasted text's line breaks: the folder's name is the project's, on one line.
        {"Sweep\nlearning\r\n\trates\n", "Sweep learning rates"},
        // A pasted NUL: the file system would take the name only as far as it.
        {std::string("a\0b", 3), "a-b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NewProjectFolder::cleanedName(c.name), c.cleaned) << c.name;
}

// A long name, as a person may type one, still gets its folder: the folder's name is cut to what
// the file system takes, at a character's end, and the number of a second one still fits.
TEST(NewProjectFolder, ShortensNamesTooLongForAFolder)
{
    TemporaryFolder folder;
    std::string emoji;
    for (int i = 0; i < 300; ++i)
        emoji += "\xF0\x9F\xA7\xAA"; // U+1F9EA, four bytes
    for (const std::string& name : {std::string(300, 'a'), emoji, "x" + emoji}) {
        const std::string cleaned = NewProjectFolder::cleanedName(name);
        fs::path first = NewProjectFolder::create(name, folder.path());
        fs::path second = NewProjectFolder::create(name, folder.path());
        ASSERT_TRUE(fs::is_directory(first));
        ASSERT_TRUE(fs::is_directory(second));
        EXPECT_NE(first, second);
        for (const fs::path& made : {first, second}) {
            const std::string base = made.filename().string();
            EXPECT_LE(base.size(), 255u);
            // A whole number of characters of the name: no code point cut in half.
            std::string stem = base.substr(0, base.find(' '));
            EXPECT_EQ(cleaned.compare(0, stem.size(), stem), 0);
            ASSERT_FALSE(stem.empty());
            if (stem.size() < cleaned.size()) {
                EXPECT_NE(static_cast<unsigned char>(cleaned[stem.size()]) & 0xC0, 0x80)
                    << stem.size();
            }
        }
        EXPECT_THAT(second.filename().string(), ::testing::EndsWith(" 2"));
    }
}

TEST(NewProjectFolder, TakesTheFirstFreeName)
{
    TemporaryFolder folder;
    fs::path root = folder / "deep" / "root"; // created with its parents
    EXPECT_EQ(NewProjectFolder::create("Run", root), root / "Run");
    EXPECT_EQ(NewProjectFolder::create("Run", root), root / "Run 2");
    touch(root / "Run 3"); // a file takes the name too
    EXPECT_EQ(NewProjectFolder::create(" Run ", root), root / "Run 4");
    fs::remove(root / "Run");
    EXPECT_EQ(NewProjectFolder::create("Run", root), root / "Run");
    EXPECT_TRUE(fs::is_directory(root / "Run 4"));
    // Two names alike before a NUL: each gets a folder of its own, and the second no longer
    // tries the same folder for ever.
    EXPECT_EQ(NewProjectFolder::create(std::string("My\0One", 6), root), root / "My-One");
    EXPECT_EQ(NewProjectFolder::create(std::string("My\0Two", 6), root), root / "My-Two");

    // A folder a project names is taken while nothing is at its path, however it is spelled.
    Project held{"p", "Held", {(root / "Held").string(), (root / "Kept" / "").string()}};
    EXPECT_EQ(NewProjectFolder::create("Held", root, {held}), root / "Held 2");
    EXPECT_EQ(NewProjectFolder::create("Kept", root, {held}), root / "Kept 2");
    EXPECT_FALSE(fs::exists(root / "Held"));

    touch(folder / "file");
    EXPECT_THROW(NewProjectFolder::create("x", folder / "file"), fs::filesystem_error);
    {
        ScopedEnvironment home("HOME", "/home/person");
        EXPECT_EQ(NewProjectFolder::defaultRoot(), fs::path("/home/person/VandrelTollin"));
    }
}

// A name with its accents composed (as typed) and the same name with them as combining marks (as
// pasted from some files) look alike: the second never gets a folder side by side with the first
// that shows the same name, in either order, and whoever made the first.
TEST(NewProjectFolder, TheSameNameWithItsAccentsWrittenOtherwiseIsTaken)
{
    const std::string composed = "Caf\xC3\xA9";    // U+00E9
    const std::string decomposed = "Cafe\xCC\x81"; // e, U+0301
    struct Case {
        const char* what;
        std::string first, second;
    } cases[] = {
        {"composed, then decomposed", composed, decomposed},
        {"decomposed, then composed", decomposed, composed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        EXPECT_EQ(NewProjectFolder::create(c.first, folder.path()), folder / c.first);
        EXPECT_EQ(NewProjectFolder::create(c.second, folder.path()), folder / (c.second + " 2"));
        // A folder made by someone else counts the same.
        fs::create_directory(folder / (c.first + " 3"));
        EXPECT_EQ(NewProjectFolder::create(c.second, folder.path()), folder / (c.second + " 4"));
        EXPECT_THAT(listedNames(folder.path()), ElementsAre(c.first + "/", c.second + " 2/",
                                                            c.first + " 3/", c.second + " 4/"));
    }
}

// MARK: Templates

std::string failureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const Templates::Failure& failure) {
        return failure.message();
    }
    return "(no failure)";
}

class TemplatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeArchive(archive, {"templates-main/", "templates-main/mnist/",
                               "templates-main/mnist/train.py", "templates-main/mnist/data/",
                               "templates-main/mnist/data/README", "templates-main/cifar/train.py",
                               "templates-main/other/mnist/deeper.py", "templates-main/README.md"});
        fs::create_directories(destination);
    }
    std::string archiveURL() const { return "file://" + archive.string(); }

    TemporaryFolder folder;
    fs::path archive = folder / "templates.tar.gz";
    fs::path destination = folder / "project";
};

TEST_F(TemplatesTest, UnpacksOnlyTheNamedTemplateIntoTheFolder)
{
    touch(destination / "existing.txt", "kept");
    Templates::install("mnist", destination, archiveURL());
    EXPECT_THAT(treeOf(destination),
                ElementsAre("data/", "data/README", "existing.txt", "train.py"));
    std::ifstream file(destination / "train.py");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "templates-main/mnist/train.py");
    EXPECT_TRUE(fs::exists(archive)); // a local archive stays where it lies
}

TEST_F(TemplatesTest, NamesThatCannotBeTemplates)
{
    for (const char* name : {"", "MNIST", "-x", "a/b", "a.b", "a b", "../x"})
        EXPECT_EQ(failureOf([&] { Templates::install(name, destination, archiveURL()); }),
                  std::string("There is no template ") + name + ".");
    EXPECT_EQ(failureOf([&] { Templates::install("missing", destination, archiveURL()); }),
              "There is no template missing.");
    EXPECT_THAT(treeOf(destination), IsEmpty());
}

TEST_F(TemplatesTest, HostileEntriesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries;
    } cases[] = {
        {"dot-dot", {"t/evil/ok.txt", "t/evil/../../escaped.txt"}},
        {"through a link", {"t/evil/link -> " + folder.path().string(), "t/evil/link/escaped.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeArchive(archive, c.entries);
        std::string failure = failureOf([&] { Templates::install("evil", destination, archiveURL()); });
        EXPECT_EQ(failure.rfind("The template could not be unpacked: ", 0), 0u) << failure;
        EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
        EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escaped.txt"));
    }
}

// A project folder is often reached through a link (a linked home or projects folder): the
// link above the folder is the person's own, not an entry of the archive, and is followed.
TEST_F(TemplatesTest, UnpacksIntoAFolderReachedThroughALink)
{
    fs::create_directory_symlink(folder.path(), folder / "linked");
    fs::create_directory_symlink(destination, folder / "project link");
    for (const fs::path& through : {folder / "linked" / "project", folder / "project link"}) {
        SCOPED_TRACE(through.string());
        fs::remove_all(destination);
        fs::create_directories(destination);
        Templates::install("mnist", through, archiveURL());
        EXPECT_THAT(treeOf(destination), ElementsAre("data/", "data/README", "train.py"));
    }

    // A link the archive makes is still never written through.
    writeArchive(archive, {"t/evil/link -> " + folder.path().string(), "t/evil/link/escaped.txt"});
    std::string failure =
        failureOf([&] { Templates::install("evil", folder / "linked" / "project", archiveURL()); });
    EXPECT_EQ(failure.rfind("The template could not be unpacked: ", 0), 0u) << failure;
    EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
}

// The process's file-creation mask as the system reports it, read without changing it.
mode_t processUmask()
{
    const std::string status = readFile("/proc/self/status").value_or("");
    const size_t at = status.find("\nUmask:");
    return at == std::string::npos
               ? 0777
               : static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
}

std::string octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// The template's files become the person's own, made like any new file of theirs: their file
// mask applies, and nothing is set-user-ID, set-group-ID or sticky, as tar makes them for anyone
// but root. Archives of a code host carry group-writable modes.
TEST_F(TemplatesTest, TheFilesTakeThePersonsFileMask)
{
    test::writeArchiveWithModes(archive, {{"t/m/", 0775},
                                          {"t/m/notes.md", 0664},
                                          {"t/m/run.sh", 0775},
                                          {"t/m/tool", 04755},
                                          {"t/m/shared/", 03777},
                                          {"t/m/shared/data.csv", 02666}});
    struct Case {
        mode_t mask;
        std::vector<std::pair<const char*, unsigned>> modes;
    } cases[] = {
        {022,
         {{"notes.md", 0644},
          {"run.sh", 0755},
          {"tool", 0755},
          {"shared", 0755},
          {"shared/data.csv", 0644}}},
        {077,
         {{"notes.md", 0600},
          {"run.sh", 0700},
          {"tool", 0700},
          {"shared", 0700},
          {"shared/data.csv", 0600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        fs::remove_all(destination);
        fs::create_directories(destination);
        {
            ScopedUmask mask(c.mask);
            Templates::install("m", destination, archiveURL());
        }
        for (const auto& [name, mode] : c.modes) {
            struct stat status {};
            ASSERT_EQ(::stat((destination / name).c_str(), &status), 0) << name;
            EXPECT_EQ(octal(status.st_mode & 07777), octal(mode)) << name;
        }
    }
}

// Two starts at once unpack at once. Unpacking reads the process's file mask by setting it for a
// moment, and two such moments that overlap can leave the process with none: every later file
// and folder of the application would then be writable by anyone.
TEST_F(TemplatesTest, TwoUnpackingsAtOnceKeepTheProcessFileMask)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back("t/many/file" + std::to_string(i));
    writeArchive(archive, entries);
    ScopedUmask mask(022);
    for (int round = 0; round < 20 && processUmask() == 022; ++round) {
        const fs::path first = folder / ("first" + std::to_string(round));
        const fs::path second = folder / ("second" + std::to_string(round));
        std::string otherFailure;
        std::thread other([&] {
            try {
                Templates::install("many", second, archiveURL());
            } catch (const std::exception& error) {
                otherFailure = error.what();
            }
        });
        Templates::install("many", first, archiveURL());
        other.join();
        ASSERT_EQ(otherFailure, "");
        EXPECT_EQ(treeOf(first).size(), entries.size());
        EXPECT_EQ(treeOf(second).size(), entries.size());
    }
    EXPECT_EQ(processUmask(), 022u);
}

// A header whose checksum does not add up: libarchive asks for a retry and gives an entry
// without a name. The unpacking fails with its reason; what came before it stays.
TEST_F(TemplatesTest, DamagedArchiveFailsWithItsReason)
{
    writeArchive(archive, {"t/x/a.txt", "t/x/b.txt"}, /*gzip=*/false);
    std::string bytes = *readFile(archive);
    ASSERT_GT(bytes.size(), 1024u + 156u);
    bytes.replace(1024 + 148, 8, "0000000", 8); // the second header's checksum field
    test::writeTestFile(archive, bytes);

    EXPECT_EQ(failureOf([&] { Templates::install("x", destination, archiveURL()); }),
              "The template could not be unpacked: Damaged tar archive");
    EXPECT_THAT(treeOf(destination), ElementsAre("a.txt"));
}

// The files below the folder that this process holds open.
std::vector<std::string> filesOpenBelow(const fs::path& folder)
{
    std::vector<std::string> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder.string() + "/", 0) == 0)
            open.push_back(target);
    }
    return open;
}

// A file of the template that cannot be written whole fails the unpacking with the write's own
// reason: a template must never be reported as unpacked with a file cut short or padded out. The
// failed file is not left open: the install's folder is removed next, and an open file would
// keep its room on the disk for as long as the application runs.
TEST_F(TemplatesTest, AFileThatCannotBeWrittenFailsTheUnpacking)
{
    constexpr size_t kRoom = 64 * 1024;
    const std::string big(4 * kRoom, 'x');
    {
        struct archive* a = archive_write_new();
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
        ASSERT_EQ(archive_write_open_filename(a, archive.c_str()), ARCHIVE_OK);
        const std::pair<std::string, std::string> entries[] = {{"t/big/data.bin", big},
                                                               {"t/big/after.txt", "after"}};
        for (const auto& [name, bytes] : entries) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
            archive_entry_set_pathname(entry, name.c_str());
            archive_write_header(a, entry);
            archive_write_data(a, bytes.data(), bytes.size());
            archive_entry_free(entry);
        }
        archive_write_close(a);
        archive_write_free(a);
    }

    // The child's verdict: 0 when the unpacking failed with the reason and wrote nothing after
    // the file; 1 when it was reported as done; 2 for another failure text; 3 when it went on.
    auto unpack = [&](int reason) {
        const std::string failure =
            failureOf([&] { Templates::install("big", destination, archiveURL()); });
        if (failure == "(no failure)")
            return 1;
        if (failure.rfind("The template could not be unpacked: ", 0) != 0 ||
            failure.find(std::error_code(reason, std::generic_category()).message()) ==
                std::string::npos) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            return 2;
        }
        return fs::exists(destination / "after.txt") ? 3 : 0;
    };

    {
        SCOPED_TRACE("a full disk");
        std::optional<int> verdict =
            test::inSmallFileSystem(destination, kRoom, [&] { return unpack(ENOSPC); });
        if (!verdict)
            GTEST_SKIP() << "no mount namespace here for a small file system";
        EXPECT_EQ(*verdict, 0);
    }
    {
        SCOPED_TRACE("a file size limit");
        fs::remove_all(destination);
        fs::create_directories(destination);
        int verdict = -1;
        {
            test::FileSizeLimit limit(kRoom);
            verdict = unpack(EFBIG);
        }
        EXPECT_EQ(verdict, 0);
        EXPECT_THAT(filesOpenBelow(fs::weakly_canonical(destination)), IsEmpty());
    }
}

// A local archive is read where it lies, whatever its path holds and however the scheme of its
// file URL is written.
TEST_F(TemplatesTest, LocalArchiveIsUsedAsGiven)
{
    for (const char* name : {"100% done.tar.gz", "a%20b.tar.gz", "two  spaces.tar.gz"}) {
        SCOPED_TRACE(name);
        fs::path local = folder / "archives" / name;
        fs::create_directories(local.parent_path());
        fs::copy_file(archive, local, fs::copy_options::overwrite_existing);
        fs::remove_all(destination);
        fs::create_directories(destination);
        ScopedEnvironment variable("TOLLIN_TEMPLATES_ARCHIVE", local.c_str());
        Templates::install("cifar", destination, Templates::archiveURL());
        EXPECT_THAT(treeOf(destination), ElementsAre("train.py"));
        EXPECT_TRUE(fs::exists(local));
    }
    for (const char* scheme : {"FILE", "File"}) {
        SCOPED_TRACE(scheme);
        fs::remove_all(destination);
        fs::create_directories(destination);
        Templates::install("cifar", destination, std::string(scheme) + "://" + archive.string());
        EXPECT_THAT(treeOf(destination), ElementsAre("train.py"));
        EXPECT_TRUE(fs::exists(archive));
    }
}

// An archive that cannot be read says why: a path that names nothing, a folder (the empty value
// of TOLLIN_TEMPLATES_ARCHIVE names the working folder), a file that may not be read.
TEST_F(TemplatesTest, AnArchiveThatCannotBeReadSaysWhy)
{
    const fs::path missing = folder / "missing.tar.gz";
    const fs::path unreadable = folder / "unreadable.tar.gz";
    fs::copy_file(archive, unreadable);
    fs::permissions(unreadable, fs::perms::none);
    // What a proxy or a network's sign-in page may answer in the archive's place.
    const fs::path page = folder / "page.tar.gz";
    test::writeTestFile(page, "<html><body>Sign in to use this network</body></html>\n");
    const fs::path empty = folder / "empty.tar.gz";
    test::writeTestFile(empty, "");
    auto reason = [](int code) { return std::error_code(code, std::generic_category()).message(); };
    struct Case {
        std::string url;
        std::string failure;
    } cases[] = {
        {"file://" + missing.string(),
         "Failed to open '" + missing.string() + "': " + reason(ENOENT)},
        {"file://" + folder.path().string(),
         "Error reading '" + folder.path().string() + "': " + reason(EISDIR)},
        {"file://" + unreadable.string(),
         "Failed to open '" + unreadable.string() + "': " + reason(EACCES)},
        {"file://" + page.string(), "Unrecognized archive format"},
        {"file://" + empty.string(), "Unrecognized archive format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.url.ends_with("unreadable.tar.gz") && ::geteuid() == 0)
            continue; // nothing is unreadable to root
        EXPECT_EQ(failureOf([&] { Templates::install("cifar", destination, c.url); }),
                  "The template could not be unpacked: " + c.failure);
    }
    EXPECT_THAT(treeOf(destination), IsEmpty());
}

// A name longer than a file system takes says so, rather than naming only the step that failed.
TEST_F(TemplatesTest, ANameTooLongForTheFileSystemSaysWhy)
{
    writeArchive(archive, {"t/long/short.txt", "t/long/" + std::string(300, 'x') + ".txt"});
    const std::string failure =
        failureOf([&] { Templates::install("long", destination, archiveURL()); });
    EXPECT_EQ(failure.rfind("The template could not be unpacked: ", 0), 0u) << failure;
    EXPECT_THAT(failure,
                ::testing::EndsWith(
                    ": " + std::error_code(ENAMETOOLONG, std::generic_category()).message()));
}

// The temporary downloads of this process that are still on disk.
size_t leftoverDownloads()
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        count += entry.path().filename().string().find("tollin-templates.tar.gz") != std::string::npos;
    return count;
}

TEST_F(TemplatesTest, DownloadsOverHTTP)
{
    test::LoopbackHTTPServer server;
    server.serve("/templates.tar.gz", {200, readFile(archive).value(), {}, std::nullopt});
    server.serve("/gone.tar.gz", {404, "not here", {}, std::nullopt});
    const size_t before = leftoverDownloads();

    Templates::install("cifar", destination, server.url("/templates.tar.gz"));
    EXPECT_THAT(treeOf(destination), ElementsAre("train.py"));

    EXPECT_EQ(failureOf([&] { Templates::install("cifar", destination, server.url("/gone.tar.gz")); }),
              "The templates could not be downloaded: HTTP 404.");
    // A bad name fails before anything is fetched.
    EXPECT_EQ(failureOf([&] { Templates::install("Bad", destination, server.url("/templates.tar.gz")); }),
              "There is no template Bad.");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(leftoverDownloads(), before);

    CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(Templates::install("cifar", destination, server.url("/templates.tar.gz"), cancel),
                 CancelledError);
    EXPECT_EQ(leftoverDownloads(), before);
}

TEST(Templates, ArchiveURLFromTheEnvironment)
{
    {
        ScopedEnvironment archive("TOLLIN_TEMPLATES_ARCHIVE", "/srv/t.tar.gz");
        EXPECT_EQ(Templates::archiveURL(), "file:///srv/t.tar.gz");
    }
    {
        ScopedEnvironment archive("TOLLIN_TEMPLATES_ARCHIVE", "rel/t.tar.gz");
        EXPECT_EQ(Templates::archiveURL(), "file://" + (fs::current_path() / "rel/t.tar.gz").string());
    }
    {
        ScopedEnvironment archive("TOLLIN_TEMPLATES_ARCHIVE", "");
        EXPECT_EQ(Templates::archiveURL(), "file://" + fs::current_path().string());
    }
    {
        ScopedEnvironment archive("TOLLIN_TEMPLATES_ARCHIVE", "/srv/50% off/t.tar.gz");
        EXPECT_EQ(Templates::archiveURL(), "file:///srv/50%25%20off/t.tar.gz");
    }
    {
        ScopedEnvironment archive("TOLLIN_TEMPLATES_ARCHIVE", "http://127.0.0.1:9/t.tar.gz");
        EXPECT_EQ(Templates::archiveURL(), "http://127.0.0.1:9/t.tar.gz");
    }
    {
        ScopedEnvironment archive("TOLLIN_TEMPLATES_ARCHIVE", nullptr);
        EXPECT_EQ(Templates::archiveURL().rfind("https://", 0), 0u);
    }
}

} // namespace
} // namespace tollin
