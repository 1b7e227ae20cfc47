/*
 * Binds the fields of a settings object to keys of the configuration store and converts between
 * the two. The Add methods give a field its default and keep a reference to it in the map for its
 * type. Load then overwrites the fields through those references, and Save turns them all into
 * text for one batch write, so a key must be added before either can see it.
 */
#include <zarvtarnwell/cluster/basic_config.h>

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Exactly "yes" is true; "1", "YES" and "true" all give false.
void FromText(const std::string& text, bool& field) { field = text == "yes"; }
void FromText(const std::string& text, double& field) { field = strtod(text.c_str(), nullptr); }
void FromText(const std::string& text, std::string& field) { field = text; }

// Parsing stops at the first character that is no digit: "12abc" gives 12, and "abc" gives 0
// rather than the default.
void FromText(const std::string& text, int& field) {
  field = static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

// Text that ToULL rejects as invalid leaves the field at its former value, since the throw comes
// before the assignment.
void FromText(const std::string& text, unsigned long long& field) {
  try {
    field = zarvtarnwell::utils::ToULL(text);
  } catch (const std::invalid_argument&) {
    MAILLOG_ERR("Failed to ToULL buf [%s]", text.c_str());
  }
}

std::string ToText(bool field) { return field ? "yes" : "no"; }
// "%f" keeps six decimals, so 0.1234567 is stored as "0.123457".
std::string ToText(double field) { return zarvtarnwell::StringPrintf("%f", field); }
std::string ToText(int field) { return std::to_string(field); }
std::string ToText(const std::string& field) { return field; }
std::string ToText(unsigned long long field) { return std::to_string(field); }

// The map holds a reference, so the field must live as long as the registry is used. A key added
// twice stays bound to its first field; the second gets only its default.
template <class Field>
void Register(std::map<std::string, Field&>& registry, const std::string& key, Field& field,
              const Field& dflt) {
  field = dflt;
  registry.emplace(key, field);
}

// An unreadable key or an empty text leaves the field as it was, which after registration is its
// default.
template <class Field>
void LoadFields(const std::map<std::string, Field&>& registry) {
  for (const auto& [key, field] : registry) {
    std::string text;
    if (mailConfGet(key, text) < 0) {
      MAILLOG_ERR("Failed to mailConfGet key %s", key.c_str());
    } else if (!text.empty()) {
      FromText(text, field);
    }
  }
}

template <class Field>
void CollectFields(const std::map<std::string, Field&>& registry,
                   std::map<std::string, std::string>& texts) {
  for (const auto& [key, field] : registry) texts[key] = ToText(field);
}

}  // namespace

Config::~Config() = default;

// Returns 0 even if some keys could not be read; those are only logged.
int Config::Load() {
  LoadFields(bools_);
  LoadFields(doubles_);
  LoadFields(ints_);
  LoadFields(strings_);
  LoadFields(unsigned_longs_);
  loaded = true;
  return 0;
}

int Config::Save() { return SaveTexts(FieldTexts()); }

// Should one key be in two maps, the later of these calls decides its text.
std::map<std::string, std::string> Config::FieldTexts() const {
  std::map<std::string, std::string> texts;
  CollectFields(bools_, texts);
  CollectFields(doubles_, texts);
  CollectFields(ints_, texts);
  CollectFields(strings_, texts);
  CollectFields(unsigned_longs_, texts);
  return texts;
}

// The batch skips keys that are unchanged. On -1 some of the other keys may have been stored all
// the same.
int Config::SaveTexts(const std::map<std::string, std::string>& texts) {
  if (mailConfSet(texts) < 0) {
    MAILLOG_ERR("save adv anti-spam setting fail");
    return -1;
  }
  return 0;
}

void Config::AddToBoolMap(const std::string& key, bool& field, bool dflt) {
  Register(bools_, key, field, dflt);
}

void Config::AddToDoubleMap(const std::string& key, double& field, double dflt) {
  Register(doubles_, key, field, dflt);
}

void Config::AddToIntMap(const std::string& key, int& field, int dflt) {
  Register(ints_, key, field, dflt);
}

void Config::AddToStringMap(const std::string& key, std::string& field, const std::string& dflt) {
  Register(strings_, key, field, dflt);
}

void Config::AddToUnsignedLongLongIntMap(const std::string& key, unsigned long long& field,
                                         unsigned long long dflt) {
  Register(unsigned_longs_, key, field, dflt);
}
