#include "Preferences.h"

#include "Paths.h"

namespace tollin {

std::filesystem::path Preferences::file()
{
    return applicationConfigFolder() / "preferences.ini";
}

std::unique_ptr<QSettings> Preferences::open()
{
    return std::make_unique<QSettings>(QString::fromStdString(file().string()),
                                       QSettings::IniFormat);
}

} // namespace tollin
