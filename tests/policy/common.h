// What the tests of the policy lists share.

#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "support/cluster.h"
#include "support/database.h"
#include "support/sandbox.h"
#include "support/settings.h"

using namespace sandbox;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

inline const std::string kEtc = "/var/packages/Orvexa-Server/etc/";

// Texts that a store has to give back as it got them.
inline const std::vector<std::string> kAwkwardTexts = {"o'hara'); DROP TABLE x; --", "\"100%_\\",
                                                       "grüße-郵便", std::string(20000, 'n')};

// One field of each item.
template <class Items, class Field>
auto Each(const Items& items, Field field) {
  std::vector<std::decay_t<decltype(items.front().*field)>> fields;
  for (const auto& item : items) fields.push_back(item.*field);
  return fields;
}
