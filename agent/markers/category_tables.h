// Which engine markers get the event callback, chosen by category and
// marker name when a marker is created, never per event.
#pragma once

#include <cstdint>

namespace zym {

enum class CategoryTablePair { kNone, kDefault, kDetail };

// Chosen at plug-in load from "stack_detail": 0 none, 2 detail, else default.
void UseCategoryTables(CategoryTablePair pair);
CategoryTablePair CategoryTablesInUse();

// Picks the pair for the "stack_detail" setting (-1 when absent).
void SelectCategoryTables(int32_t stackDetail);

bool IsCategoryFullyExcluded(const char* categoryName);
// A null category name stands for a category the engine never announced.
bool IsMarkerSelected(const char* categoryName, const char* markerName);

}  // namespace zym
