// String table ids of the zep tests' own resources (ZepTestStrings.rc).
#pragma once

#define IDS_ZEP_VALUE_NAME 100
#define IDS_ZEP_PART1 101
#define IDS_ZEP_PART2 102
#define IDS_ZEP_LONG 103
#define IDS_ZEP_ABC 104
#define IDS_ZEP_EMPTY 105
#define IDS_ZEP_MISSING 999

// IDS_ZEP_LONG holds 600 units: a to z repeated.
#define ZEP_LONG_UNITS 600
