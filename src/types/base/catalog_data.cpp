// The instrument and coin catalogs. Only the name lists and the short lists of this file are
// written by hand; every other column (exchange symbol and key, representation, base coin,
// leverage, decimals) is derived from them at compile time. The derivation also checks the lists
// (counts, unknown or repeated names, the market split), so a slip in the data fails the build
// instead of shipping a wrong text, and nothing runs at start-up.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "src/types/base/catalog.hpp"

namespace kavo {
namespace {

// ---- Name lists ----
// Member names in value order, separated by spaces, one published row of ten values per line.
// The spot pairs 93, 99 and 109 and their coins carry neutral names of our own: the exchange's
// tickers at those places are not fit to reproduce.

constexpr std::string_view kCodeNames =
    "PURR HFUN LICK MANLET JEFF SIX WAGMI CAPPY POINTS TRUMP "  // 0-9
    "GMEOW PEPE XULIAN RUG ILIENS FUCKY CZ BAGS ANSEM TATE "  // 10-19
    "PUMP KOBE HAPPY SCHIZO SELL BIGBEN CATNIP HBOOST SUCKY GUP "  // 20-29
    "FARMED GPT PURRPS BID HODL VEGAS ASI VAPOR PANDA PILL "  // 30-39
    "ADHD FUN LADY MOG HPEPE JEET DROP MBAPPE TEST RAGE "  // 40-49
    "FRAC ATEHUN COZY ARI WASH ANT NFT RICH LORA CATBAL "  // 50-59
    "TJIF GUESS MAXI NMTD HPUMP PIGEON RISE CINDY CHINA STACK "  // 60-69
    "FRIED NOCEX RANK OMNIX RIP G BOZO SPH SHOE MONAD "  // 70-79
    "HOPE BUSSY FATCAT SHREK PIP LQNA NASDAQ YEETI SYLVI FEIT "  // 80-89
    "FRUDO VIZN STRICT SPOT93 MAGA HGOD LIQUID EARTH UP SPOT99 "  // 90-99
    "HOP LUCKY COPE HPYH YAP HYPE CHEF WOW STEEL SPOT109 "  // 100-109
    "MEOW NEIRO PEAR HOLD MUNCH BERA GENESY BUBZ PICKL SHEEP "  // 110-119
    "LAUNCH FARM FLASK VAULT CAT HYENA DEPIN MON BEATS ORA "  // 120-129
    "LIQD H STAR SENT SOLV FLY TIME SOVRN HWTR GOD "  // 130-139
    "UBTC HEAD VORTX DEFIN JPEG WHYPI USDE UETH USDXL FEUSD "  // 140-149
    "QUANT USOL RAT TILT TREND BUDDY PRFI UFART FUND DIABLO "  // 150-159
    "PENIS USDT0 PEG USH COOK RUB ANON FRCT PERP PURRO "  // 160-169
    "USR OTTI USDHL XAUT0 HORSY HPENGU ISLAND LICKO UPUMP USPYX "  // 170-179
    "STLOOP TRADE ANZ UUUSPX UBONK LATINA APU WOULD EX UMOG "  // 180-189
    "HREKT KITTY DBLN VSN THBILL UENA LTHREE UXPL BAYC LINK0 "  // 190-199
    "WMNT SLAY REI RZR REX BRIDGE PUP UWLD FLR AVAX0 "  // 200-209
    "AAVE0 UDZ USDH UPHL "  // 210-213
    "BTC_SWAP ETH_SWAP ATOM_SWAP DYDX_SWAP SOL_SWAP "  // 214-223
    "AVAX_SWAP BNB_SWAP APE_SWAP OP_SWAP LTC_SWAP "
    "ARB_SWAP DOGE_SWAP INJ_SWAP SUI_SWAP KPEPE_SWAP "  // 224-233
    "CRV_SWAP LDO_SWAP LINK_SWAP STX_SWAP CFX_SWAP "
    "GMX_SWAP SNX_SWAP XRP_SWAP BCH_SWAP APT_SWAP "  // 234-243
    "AAVE_SWAP COMP_SWAP WLD_SWAP FXS_SWAP YGG_SWAP "
    "TRX_SWAP KSHIB_SWAP UNI_SWAP SEI_SWAP RUNE_SWAP "  // 244-253
    "ZRO_SWAP DOT_SWAP BANANA_SWAP TRB_SWAP FTT_SWAP "
    "ARK_SWAP BIGTIME_SWAP KAS_SWAP BLUR_SWAP TIA_SWAP "  // 254-263
    "BSV_SWAP ADA_SWAP TON_SWAP MINA_SWAP POLYX_SWAP "
    "GAS_SWAP PENDLE_SWAP FET_SWAP NEAR_SWAP MEME_SWAP "  // 264-273
    "ORDI_SWAP NEO_SWAP ZEN_SWAP FIL_SWAP PYTH_SWAP "
    "SUSHI_SWAP IMX_SWAP KBONK_SWAP GMT_SWAP SUPER_SWAP "  // 274-283
    "USTC_SWAP JUP_SWAP KLUNC_SWAP RSR_SWAP GALA_SWAP "
    "JTO_SWAP ACE_SWAP MAV_SWAP WIF_SWAP CAKE_SWAP "  // 284-293
    "PEOPLE_SWAP ENS_SWAP ETC_SWAP XAI_SWAP MANTA_SWAP "
    "UMA_SWAP ONDO_SWAP ALT_SWAP ZETA_SWAP DYM_SWAP "  // 294-303
    "MAVIA_SWAP W_SWAP STRK_SWAP TAO_SWAP AR_SWAP "
    "KFLOKI_SWAP BOME_SWAP ETHFI_SWAP ENA_SWAP MNT_SWAP "  // 304-313
    "TNSR_SWAP SAGA_SWAP MERL_SWAP HBAR_SWAP POPCAT_SWAP "
    "EIGEN_SWAP REZ_SWAP NOT_SWAP TURBO_SWAP BRETT_SWAP "  // 314-323
    "IO_SWAP ZK_SWAP BLAST_SWAP MEW_SWAP RENDER_SWAP "
    "POL_SWAP CELO_SWAP HMSTR_SWAP SCR_SWAP KNEIRO_SWAP "  // 324-333
    "GOAT_SWAP MOODENG_SWAP GRASS_SWAP PURR_SWAP PNUT_SWAP "
    "XLM_SWAP CHILLGUY_SWAP SAND_SWAP IOTA_SWAP ALGO_SWAP "  // 334-343
    "HYPE_SWAP ME_SWAP MOVE_SWAP VIRTUAL_SWAP PENGU_SWAP "
    "USUAL_SWAP FARTCOIN_SWAP AI16Z_SWAP AIXBT_SWAP ZEREBRO_SWAP "  // 344-353
    "BIO_SWAP GRIFFAIN_SWAP SPX_SWAP S_SWAP MORPHO_SWAP "
    "TRUMP_SWAP MELANIA_SWAP ANIME_SWAP VINE_SWAP VVV_SWAP "  // 354-363
    "BERA_SWAP TST_SWAP LAYER_SWAP IP_SWAP OM_SWAP "
    "KAITO_SWAP NIL_SWAP PAXG_SWAP PROMPT_SWAP BABY_SWAP "  // 364-373
    "WCT_SWAP HYPER_SWAP ZORA_SWAP INIT_SWAP DOOD_SWAP "
    "LAUNCHCOIN_SWAP NXPC_SWAP SOPH_SWAP RESOLV_SWAP SYRUP_SWAP "  // 374-383
    "PUMP_SWAP PROVE_SWAP YZY_SWAP XPL_SWAP WLFI_SWAP "
    "LINEA_SWAP SKY_SWAP ASTER_SWAP AVNT_SWAP STBL_SWAP "  // 384-393
    "_0G_SWAP HEMI_SWAP APEX_SWAP _2Z_SWAP ZEC_SWAP "
    "MON_SWAP";  // 394

constexpr std::string_view kCoinNames =
    "USDC PURR HFUN LICK MANLET JEFF SIX WAGMI CAPPY POINTS "  // 0-9
    "TRUMP GMEOW PEPE XULIAN RUG ILIENS FUCKY CZ BAGS ANSEM "  // 10-19
    "TATE FUN SUCKY BIGBEN KOBE VEGAS PUMP SCHIZO CATNIP HAPPY "  // 20-29
    "SELL HBOOST FARMED PURRPS GUP GPT PANDA BID HODL RAGE "  // 30-39
    "ASI LEAP VAPOR PVP X PILL ADHD LADY CAT HPEPE "  // 40-49
    "MBAPPE MAGA MOG OMNIX COKE JEET DROP CBD ARI TEST "  // 50-59
    "KING MEOW ANT FRAC ATEHUN FRCT COZY WASH POP NFT "  // 60-69
    "JEFE PEAR RICH BRIDGE GUESS LORA CATBAL TJIF NEIRO TIME "  // 70-79
    "BERA ANGY DOG MOON MAXI PAIN VDO HQ EUR REGARD "  // 80-89
    "YUM REKT NMTD HPUMP PIGEON LAUNCH IRL RISE WOW CINDY "  // 90-99
    "CHINA STACK FRIED PICKL SHREK NOCEX VAULT RANK L H "  // 100-109
    "G SCAM MONAD BOZO RIP UP GIGA FELIX SPH STHYPE "  // 110-119
    "HPL KHYPE HOPE SHOE KNTQ BUSSY FATCAT PIP YEETI LQNA "  // 120-129
    "NASDAQ SYLVI FEIT STRICT FRUDO VIZN SPOT93 HGOD LIQUID CHEF "  // 130-139
    "AZUR EARTH SPOT99 LUCKY HOP FAN MUNCH COPE HPYH YAP "  // 140-149
    "HYPE STEEL SPOT109 HOLD STAR WATAR GENESY SOLV BUBZ SHEEP "  // 150-159
    "HYFI FARM FLASK SOVRN MON GOD CREAM ANIME HYENA ETHC "  // 160-169
    "ANZ GAME RIFT SWELL DEPIN ROUTE BEATS ORA LIQD XBG "  // 170-179
    "HETU GG WOOL ISLAND SIPHER DBR SENT FLY SSS HWTR "  // 180-189
    "NEKO UNIT PEG NEURAL PIE DRIVE JPEG UBTC TGE HEAD "  // 190-199
    "EDGE GEN PRFI REI VORTX HAR DEFIN APU MOCA TILT "  // 200-209
    "SPR HIPPO HANA SWAP MORE LOOT LUMI WHYPI ANON OTTI "  // 210-219
    "HORSY UETH BUDDY LATINA WLFI AIR K PLUME LIM HUSD "  // 220-229
    "DHYPE EDA FUND EXP SENTI USDE HIP SLAY B USDXL "  // 230-239
    "USH FEUSD COOK OKI BORG SIGN WMNT KITTEN USR LEND "  // 240-249
    "CATH QUANT ONLYUP RAT USOL PURRO KITTY TREND COIN STORM "  // 250-259
    "RISK PLAY NET LOOP LTHREE WELL WAVE ZAP USDT0 UFART "  // 260-269
    "BAPE DIABLO PENIS LBS EBISU DEFI END RUB ASF BEAT "  // 270-279
    "VAL TRADE URBIT TREE FI STAKE NQ BLND WAR PERP "  // 280-289
    "DNDX USDHL HPENGU PAIR HOLY SING JOFF XAUT0 HY UPUMP "  // 290-299
    "XP HWAVE WHLP USDY STLOOP HWHLP SSR LICKO THLP DUSD "  // 300-309
    "HWHYPE MONEY USPYX WQWQ BLUAI FITTED EX HREKT WOULD UUUSPX "  // 310-319
    "UBONK VOL WILD THBILL BERRIE VSN UMOG BALT TOSHI HUSDE "  // 320-329
    "BAYC YUMA DBLN RYSK AURA KEI BULL DEXARI UENA BASED "  // 330-339
    "REX LINK0 PKMN UXPL TRX0 STRD AAVE0 AVAX0 RZR PEPE0 "  // 340-349
    "SDEX FLR USDG OG RED CASH PUP IXRP UWLD NATIVE "  // 350-359
    "USDH UDZ DURIAN CRCT UPHL UDOGE SFC FXRP WXRP MHYPE "  // 360-369
    "FLOW VNTLS TANSSI XION SEDA WUSDN";  // 370-375

// ---- Short lists ----

// One value shared by every name of a list; a name in none of a table's lists takes the default.
struct ValueList {
  uint8_t value;
  std::string_view names;
};

constexpr uint8_t kDefaultCoinDecimals = 2;
constexpr ValueList kCoinDecimals[] = {
    {8, "USDC"},
    {0, "PURR LICK MANLET JEFF CAPPY POINTS GMEOW XULIAN RUG ILIENS BAGS ANSEM TATE SUCKY KOBE "
        "PUMP SELL HBOOST PURRPS PANDA BID VAPOR PVP ADHD HPEPE JEET CBD TEST ANGY REKT WOW "
        "FELIX HOPE YEETI STRICT LUCKY FAN MUNCH GG WOOL PEG GEN MORE LOOT LUMI EDA ONLYUP STORM "
        "WAVE URBIT UPUMP THLP HREKT UBONK TOSHI SDEX DURIAN"},
    {1, "FUN OMNIX KING MEOW FRAC FRCT POP JEFE PEAR NEIRO TIME BERA HQ EUR REGARD IRL MONAD DBR "
        "HIPPO HUSD SENTI SLAY UFART SSR EX WOULD UUUSPX UMOG YUMA AURA BULL UENA BASED REX UXPL "
        "UWLD FXRP WXRP XION"},
    {3, "USOL"},
    {4, "UETH"},
    {5, "UBTC RUB PKMN"},
};

// Spot pairs have no list of their own: a pair's decimals are always its base coin's.
constexpr uint8_t kDefaultSwapDecimals = 0;
constexpr ValueList kSwapDecimals[] = {
    {1, "DYDX_SWAP APE_SWAP OP_SWAP ARB_SWAP INJ_SWAP SUI_SWAP CRV_SWAP LDO_SWAP LINK_SWAP "
        "STX_SWAP SNX_SWAP WLD_SWAP FXS_SWAP UNI_SWAP RUNE_SWAP ZRO_SWAP DOT_SWAP BANANA_SWAP "
        "FTT_SWAP TIA_SWAP TON_SWAP GAS_SWAP NEAR_SWAP FIL_SWAP SUSHI_SWAP IMX_SWAP CAKE_SWAP "
        "XAI_SWAP MANTA_SWAP UMA_SWAP ZETA_SWAP DYM_SWAP MAVIA_SWAP W_SWAP STRK_SWAP ETHFI_SWAP "
        "MNT_SWAP TNSR_SWAP SAGA_SWAP IO_SWAP RENDER_SWAP SCR_SWAP KNEIRO_SWAP GRASS_SWAP "
        "PNUT_SWAP ME_SWAP VIRTUAL_SWAP USUAL_SWAP FARTCOIN_SWAP AI16Z_SWAP SPX_SWAP MORPHO_SWAP "
        "TRUMP_SWAP MELANIA_SWAP BERA_SWAP IP_SWAP OM_SWAP"},
    {2, "ATOM_SWAP SOL_SWAP AVAX_SWAP LTC_SWAP GMX_SWAP APT_SWAP AAVE_SWAP COMP_SWAP TRB_SWAP "
        "BSV_SWAP ORDI_SWAP NEO_SWAP ZEN_SWAP ACE_SWAP ENS_SWAP ETC_SWAP AR_SWAP EIGEN_SWAP "
        "HYPE_SWAP VVV_SWAP ZEC_SWAP"},
    {3, "BNB_SWAP BCH_SWAP TAO_SWAP PAXG_SWAP"},
    {4, "ETH_SWAP"},
    {5, "BTC_SWAP"},
};

constexpr uint8_t kSpotLever = 1;  // spot is traded unlevered
constexpr uint8_t kDefaultSwapLever = 5;
constexpr ValueList kSwapLevers[] = {
    {40, "BTC_SWAP"},
    {25, "ETH_SWAP"},
    {20, "SOL_SWAP XRP_SWAP"},
    {10, "AVAX_SWAP BNB_SWAP OP_SWAP LTC_SWAP ARB_SWAP DOGE_SWAP INJ_SWAP SUI_SWAP KPEPE_SWAP "
         "CRV_SWAP LDO_SWAP LINK_SWAP BCH_SWAP APT_SWAP AAVE_SWAP WLD_SWAP TRX_SWAP KSHIB_SWAP "
         "UNI_SWAP SEI_SWAP DOT_SWAP TIA_SWAP ADA_SWAP TON_SWAP NEAR_SWAP KBONK_SWAP JUP_SWAP "
         "WIF_SWAP ONDO_SWAP ENA_SWAP POPCAT_SWAP HYPE_SWAP FARTCOIN_SWAP TRUMP_SWAP XPL_SWAP"},
    {3, "SNX_SWAP YGG_SWAP BANANA_SWAP TRB_SWAP FTT_SWAP ARK_SWAP KAS_SWAP BSV_SWAP MINA_SWAP "
        "POLYX_SWAP GAS_SWAP SUPER_SWAP USTC_SWAP KLUNC_SWAP RSR_SWAP GALA_SWAP ACE_SWAP "
        "MAV_SWAP CAKE_SWAP PEOPLE_SWAP XAI_SWAP MANTA_SWAP UMA_SWAP ZETA_SWAP DYM_SWAP "
        "MAVIA_SWAP BOME_SWAP TNSR_SWAP MERL_SWAP REZ_SWAP NOT_SWAP BLAST_SWAP CELO_SWAP "
        "HMSTR_SWAP PURR_SWAP CHILLGUY_SWAP IOTA_SWAP ANIME_SWAP VVV_SWAP TST_SWAP LAYER_SWAP "
        "IP_SWAP NIL_SWAP WCT_SWAP HYPER_SWAP ZORA_SWAP INIT_SWAP DOOD_SWAP LAUNCHCOIN_SWAP "
        "RESOLV_SWAP SYRUP_SWAP PROVE_SWAP YZY_SWAP LINEA_SWAP SKY_SWAP ASTER_SWAP STBL_SWAP "
        "_0G_SWAP HEMI_SWAP APEX_SWAP _2Z_SWAP MON_SWAP"},
};

// The exchange numbers its spot pairs "@<n>" with gaps at pairs this catalog does not carry, so
// each row holds from `first` up to the next row's `first`, and the key number is value + offset.
// Value 0 is outside the table: the first pair is keyed by its symbol.
struct KeyOffset {
  uint16_t first;
  uint8_t offset;
};
constexpr KeyOffset kSpotKeyOffsets[] = {
    {1, 0},    {71, 1},   {97, 2},   {142, 3},  {146, 4},  {150, 5},  {162, 8},  {173, 9},
    {177, 10}, {187, 11}, {196, 12}, {197, 13}, {199, 14}, {206, 17}, {212, 18},
};

// Contracts on a thousand units of a coin: the exchange's key writes the "k" in lowercase, while
// the member name and the symbol keep it uppercase ("kPEPE" against "KPEPE/USDC:USDC").
constexpr std::string_view kLowercaseKeySwaps =
    "KPEPE_SWAP KSHIB_SWAP KBONK_SWAP KLUNC_SWAP KFLOKI_SWAP KNEIRO_SWAP";

// ---- Word lists ----

// Calls visit(word) for each space-separated word of text, in order.
template <class Visit>
constexpr void for_each_word(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string_view::npos) {
    std::size_t end = std::min(text.find(' ', at), text.size());
    visit(text.substr(at, end - at));
    at = end;
  }
}

constexpr std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  for_each_word(text, [&count](std::string_view) { ++count; });
  return count;
}

constexpr std::size_t count_word(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for_each_word(text, [&](std::string_view each) { count += each == word ? 1 : 0; });
  return count;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> split_words(std::string_view text) {
  std::array<std::string_view, N> words{};
  std::size_t count = 0;
  for_each_word(text, [&](std::string_view word) {
    if (count < N) words[count] = word;
    ++count;
  });
  return words;
}

// ---- Names ----

static_assert(count_words(kCodeNames) == kCodeCount, "the Codes list must have kCodeCount names");
static_assert(count_words(kCoinNames) == kCoinCount, "the Coins list must have kCoinCount names");

constexpr auto kCodeNameList = split_words<kCodeCount>(kCodeNames);
constexpr auto kCoinNameList = split_words<kCoinCount>(kCoinNames);

constexpr std::string_view kSwapSuffix = "_SWAP";

// A swap's member name without "_SWAP" and without the underscore that a leading digit needs
// to make a Python identifier: "BTC_SWAP" -> "BTC", "_0G_SWAP" -> "0G".
constexpr std::string_view swap_stem(std::string_view name) {
  name.remove_suffix(kSwapSuffix.size());
  if (name.front() == '_') name.remove_prefix(1);
  return name;
}

constexpr int index_of(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (names[at] == name) return static_cast<int>(at);
  }
  return -1;
}

// A Python identifier of capitals and digits, led by an underscore exactly when a digit follows.
constexpr bool is_member_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  bool digit_led = name.size() > 1 && name[1] >= '0' && name[1] <= '9';
  return (name[0] >= 'A' && name[0] <= 'Z') || (name[0] == '_' && digit_led);
}

template <std::size_t N>
constexpr bool names_are_members(const std::array<std::string_view, N>& names) {
  std::array<std::string_view, N> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  return std::all_of(names.begin(), names.end(), is_member_name) &&
         std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The market split lives in the names too: exactly the values from kFirstSwap on end in "_SWAP",
// with a stem left over.
constexpr bool market_split_holds() {
  for (uint16_t code = 0; code < kCodeCount; ++code) {
    std::string_view name = kCodeNameList[code];
    bool suffixed = name.size() > kSwapSuffix.size() + (name.front() == '_' ? 1 : 0) &&
                    name.ends_with(kSwapSuffix);
    if (suffixed != is_swap(code)) return false;
  }
  return true;
}

constexpr std::span<const std::string_view> kSwapNameList =
    std::span<const std::string_view>(kCodeNameList).subspan(kFirstSwap);
constexpr std::size_t kSwapCount = kCodeCount - kFirstSwap;

// Each listed name must exist among `names` and be listed once across the whole table.
template <std::size_t N>
constexpr bool lists_resolve(std::span<const ValueList> lists,
                             std::span<const std::string_view> names) {
  std::array<int, N> listed{};
  bool ok = true;
  for (const ValueList& list : lists) {
    for_each_word(list.names, [&](std::string_view name) {
      int at = index_of(names, name);
      ok = ok && at >= 0 && ++listed[static_cast<std::size_t>(at)] == 1;
    });
  }
  return ok;
}

// One number per name: the value of the list that names it, else the fallback.
template <std::size_t N>
constexpr std::array<uint8_t, N> value_column(std::span<const ValueList> lists,
                                              std::span<const std::string_view> names,
                                              uint8_t fallback) {
  std::array<uint8_t, N> column{};
  column.fill(fallback);
  for (const ValueList& list : lists) {
    for_each_word(list.names, [&](std::string_view name) {
      column[static_cast<std::size_t>(index_of(names, name))] = list.value;
    });
  }
  return column;
}

constexpr bool key_offsets_ascend() {
  uint16_t previous = 0;
  for (const KeyOffset& row : kSpotKeyOffsets) {
    if (row.first <= previous || row.first >= kFirstSwap) return false;
    previous = row.first;
  }
  return kSpotKeyOffsets[0].first == 1;
}

constexpr bool lowercase_keys_resolve() {
  bool ok = true;
  for_each_word(kLowercaseKeySwaps, [&ok](std::string_view name) {
    ok = ok && name.front() == 'K' && index_of(kSwapNameList, name) >= 0 &&
         count_word(kLowercaseKeySwaps, name) == 1;
  });
  return ok;
}

static_assert(names_are_members(kCodeNameList), "a Codes name is malformed or repeated");
static_assert(names_are_members(kCoinNameList), "a Coins name is malformed or repeated");
static_assert(kCoinNameList[0] == "USDC", "USDC, the quote of every instrument, must be Coins 0");
static_assert(market_split_holds(), "swap names must start exactly at kFirstSwap");
static_assert(lists_resolve<kCoinCount>(kCoinDecimals, kCoinNameList),
              "bad name in the coin decimals");
static_assert(lists_resolve<kSwapCount>(kSwapDecimals, kSwapNameList),
              "bad name in the swap decimals");
static_assert(lists_resolve<kSwapCount>(kSwapLevers, kSwapNameList),
              "bad name in the swap leverages");
static_assert(key_offsets_ascend(), "the key offset rows must ascend from value 1");
static_assert(lowercase_keys_resolve(), "bad name among the lowercase-key swaps");

// ---- Numeric columns ----

constexpr std::array<uint8_t, kCoinCount> kCoinDecimalColumn =
    value_column<kCoinCount>(kCoinDecimals, kCoinNameList, kDefaultCoinDecimals);
constexpr std::array<uint8_t, kSwapCount> kSwapDecimalColumn =
    value_column<kSwapCount>(kSwapDecimals, kSwapNameList, kDefaultSwapDecimals);
constexpr std::array<uint8_t, kSwapCount> kSwapLeverColumn =
    value_column<kSwapCount>(kSwapLevers, kSwapNameList, kDefaultSwapLever);

// Coins value of each spot pair's base coin: the coin of the same name (-1 if there is none).
constexpr std::array<int16_t, kFirstSwap> kBaseCoinColumn = [] {
  std::array<int16_t, kFirstSwap> column{};
  for (uint16_t code = 0; code < kFirstSwap; ++code) {
    column[code] = static_cast<int16_t>(index_of(kCoinNameList, kCodeNameList[code]));
  }
  return column;
}();

static_assert(std::all_of(kBaseCoinColumn.begin(), kBaseCoinColumn.end(),
                          [](int16_t coin) { return coin >= 0; }),
              "every spot pair needs a coin of the same name");

// ---- Derived texts ----
// Symbols, keys and representations live in one character array, sized and then filled by the
// same walk, so every view handed out points into constant storage that never moves. Member names
// are views into the name lists themselves.

struct TextSpan {
  uint32_t at = 0;
  uint32_t size = 0;
};

// Appends texts to the arena; with no buffer it only measures.
class TextSink {
 public:
  constexpr explicit TextSink(char* out) : out_(out) {}

  constexpr TextSpan add(std::initializer_list<std::string_view> parts) {
    TextSpan span{static_cast<uint32_t>(size_), 0};
    for (std::string_view part : parts) {
      for (char c : part) {
        if (out_ != nullptr) out_[size_] = c;
        ++size_;
      }
    }
    span.size = static_cast<uint32_t>(size_ - span.at);
    return span;
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

class NumberText {
 public:
  constexpr explicit NumberText(uint32_t number) {
    do {
      digits_[size_++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    std::reverse(digits_, digits_ + size_);
  }
  constexpr std::string_view view() const { return {digits_, size_}; }

 private:
  char digits_[10] = {};
  std::size_t size_ = 0;
};

constexpr uint32_t spot_key_number(uint16_t code) {
  uint8_t offset = 0;
  for (const KeyOffset& row : kSpotKeyOffsets) {
    if (row.first <= code) offset = row.offset;
  }
  return uint32_t{code} + offset;
}

// Where each derived text lies in the arena.
struct TextLayout {
  std::array<TextSpan, kCodeCount> code_symbol{};
  std::array<TextSpan, kCodeCount> code_key{};
  std::array<TextSpan, kCodeCount> code_repr{};
  std::array<TextSpan, kCoinCount> coin_repr{};
  std::size_t bytes = 0;
};

constexpr TextLayout lay_out_texts(char* out) {
  TextSink sink(out);
  TextLayout layout;
  for (uint16_t code = 0; code < kCodeCount; ++code) {
    std::string_view name = kCodeNameList[code];
    layout.code_repr[code] = sink.add({"Codes.", name});
    if (!is_swap(code)) {
      layout.code_symbol[code] = sink.add({name, "/USDC"});
      layout.code_key[code] = code == 0 ? layout.code_symbol[code]
                                        : sink.add({"@", NumberText(spot_key_number(code)).view()});
    } else {
      std::string_view stem = swap_stem(name);
      layout.code_symbol[code] = sink.add({stem, "/USDC:USDC"});
      layout.code_key[code] = count_word(kLowercaseKeySwaps, name) != 0
                                  ? sink.add({"k", stem.substr(1)})
                                  : sink.add({stem});
    }
  }
  for (uint16_t coin = 0; coin < kCoinCount; ++coin) {
    layout.coin_repr[coin] = sink.add({"Coins.", kCoinNameList[coin]});
  }
  layout.bytes = sink.size();
  return layout;
}

constexpr std::size_t kTextBytes = lay_out_texts(nullptr).bytes;

struct TextArena {
  std::array<char, kTextBytes> chars{};
  TextLayout layout;
};

constexpr TextArena kTexts = [] {
  TextArena arena{};
  arena.layout = lay_out_texts(arena.chars.data());
  return arena;
}();

constexpr std::string_view arena_text(TextSpan span) {
  return {kTexts.chars.data() + span.at, span.size};
}

// ---- Tables ----

constexpr std::array<CoinInfo, kCoinCount> kCoinInfos = [] {
  std::array<CoinInfo, kCoinCount> infos{};
  for (uint16_t coin = 0; coin < kCoinCount; ++coin) {
    infos[coin] = {kCoinNameList[coin], kCoinDecimalColumn[coin]};
  }
  return infos;
}();

constexpr std::array<CodeInfo, kCodeCount> kCodeInfos = [] {
  std::array<CodeInfo, kCodeCount> infos{};
  const TextLayout& layout = kTexts.layout;
  for (uint16_t code = 0; code < kCodeCount; ++code) {
    CodeInfo& info = infos[code];
    info.name = kCodeNameList[code];
    info.symbol = arena_text(layout.code_symbol[code]);
    info.key = arena_text(layout.code_key[code]);
    if (!is_swap(code)) {
      int16_t coin = kBaseCoinColumn[code];
      info.base_coin = coin;
      info.max_lever = kSpotLever;
      info.decimals = kCoinDecimalColumn[static_cast<std::size_t>(coin)];
    } else {
      info.base_coin = -1;
      info.max_lever = kSwapLeverColumn[code - kFirstSwap];
      info.decimals = kSwapDecimalColumn[code - kFirstSwap];
    }
  }
  return infos;
}();

constexpr std::array<std::string_view, kCodeCount> kCodeReprs = [] {
  std::array<std::string_view, kCodeCount> reprs{};
  for (uint16_t code = 0; code < kCodeCount; ++code) {
    reprs[code] = arena_text(kTexts.layout.code_repr[code]);
  }
  return reprs;
}();

constexpr std::array<std::string_view, kCoinCount> kCoinReprs = [] {
  std::array<std::string_view, kCoinCount> reprs{};
  for (uint16_t coin = 0; coin < kCoinCount; ++coin) {
    reprs[coin] = arena_text(kTexts.layout.coin_repr[coin]);
  }
  return reprs;
}();

}  // namespace

const CodeInfo& code_info(uint16_t code) { return kCodeInfos[code]; }
const CoinInfo& coin_info(uint16_t coin) { return kCoinInfos[coin]; }
std::string_view code_repr(uint16_t code) { return kCodeReprs[code]; }
std::string_view coin_repr(uint16_t coin) { return kCoinReprs[coin]; }

}  // namespace kavo
