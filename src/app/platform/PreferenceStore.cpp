/*
 * Reads and writes shared preferences in a QSettings object that the store owns. Getters ask the
 * settings each time, with a default for an absent key, so the store keeps no second copy. Setters
 * compare with the getter's result and pass a differing value to write, which stores it and emits
 * that key's signal.
 */
#include "PreferenceStore.h"

#include "Preferences.h"

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

const QString kShowsExperiments = QStringLiteral("showsExperiments");
const QString kSidePanelTab = QStringLiteral("sidePanelTab");
const QString kHuggingFaceAccount = QStringLiteral("huggingFaceAccount");
const QString kExperimentListHeight = QStringLiteral("experimentListHeight");
constexpr double lowestList = 84;
constexpr double highestList = 640;

} // namespace

PreferenceStore& PreferenceStore::shared()
{
    // Allocated once and never deleted, so the reference stays valid until the process ends.
    static PreferenceStore* store = new PreferenceStore(Preferences::open());
    return *store;
}

PreferenceStore::PreferenceStore(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{}

PreferenceStore::~PreferenceStore() = default;

bool PreferenceStore::showsExperiments() const
{
    return m_settings->value(kShowsExperiments, true).toBool();
}

void PreferenceStore::setShowsExperiments(bool value)
{
    // An absent key compares as its default, so setting true on fresh settings stores nothing and
    // emits nothing.
    if (value != showsExperiments())
        write(kShowsExperiments, value, &PreferenceStore::showsExperimentsChanged);
}

QString PreferenceStore::sidePanelTab() const
{
    return m_settings->value(kSidePanelTab, QStringLiteral("experiments")).toString();
}

void PreferenceStore::setSidePanelTab(const QString& value)
{
    if (value != sidePanelTab())
        write(kSidePanelTab, value, &PreferenceStore::sidePanelTabChanged);
}

QString PreferenceStore::huggingFaceAccount() const
{
    return m_settings->value(kHuggingFaceAccount, QString()).toString();
}

void PreferenceStore::setHuggingFaceAccount(const QString& value)
{
    if (value != huggingFaceAccount())
        write(kHuggingFaceAccount, value, &PreferenceStore::huggingFaceAccountChanged);
}

double PreferenceStore::experimentListHeight() const
{
    bool number = false;
    const double stored = m_settings->value(kExperimentListHeight, 260.0).toDouble(&number);
    // Text that is no number, an infinity or a NaN gives the default; clamp would hand a NaN back
    // unchanged.
    if (!number || !std::isfinite(stored))
        return 260;
    return std::clamp(stored, lowestList, highestList);
}

void PreferenceStore::setExperimentListHeight(double value)
{
    if (!std::isfinite(value))
        return;
    // Clamped before the comparison, so asking for 700 when the height is already 640 becomes 640
    // and stays silent.
    value = std::clamp(value, lowestList, highestList);
    if (value != experimentListHeight())
        write(kExperimentListHeight, value, &PreferenceStore::experimentListHeightChanged);
}

void PreferenceStore::write(const QString& key, const QVariant& value,
                            void (PreferenceStore::*changed)())
{
    // Stored before the signal, so a listener that calls the getter sees the new value.
    m_settings->setValue(key, value);
    emit(this->*changed)();
}

} // namespace tollin
