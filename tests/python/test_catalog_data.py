"""The instrument and coin catalogs, checked column by column against the published lists.

The lists below are written out from the published catalog on purpose, separately from the C++
tables, so that a slip on either side shows up as a mismatch.
"""
import collections
import keyword

import pytest


def _words(text):
    return text.split()


# ---- Published lists ----
# Names in value order, one published row of ten values per line (swap rows split in two).

SPOT_NAMES = _words("""
    PURR HFUN LICK MANLET JEFF SIX WAGMI CAPPY POINTS TRUMP
    GMEOW PEPE XULIAN RUG ILIENS FUCKY CZ BAGS ANSEM TATE
    PUMP KOBE HAPPY SCHIZO SELL BIGBEN CATNIP HBOOST SUCKY GUP
    FARMED GPT PURRPS BID HODL VEGAS ASI VAPOR PANDA PILL
    ADHD FUN LADY MOG HPEPE JEET DROP MBAPPE TEST RAGE
    FRAC ATEHUN COZY ARI WASH ANT NFT RICH LORA CATBAL
    TJIF GUESS MAXI NMTD HPUMP PIGEON RISE CINDY CHINA STACK
    FRIED NOCEX RANK OMNIX RIP G BOZO SPH SHOE MONAD
    HOPE BUSSY FATCAT SHREK PIP LQNA NASDAQ YEETI SYLVI FEIT
    FRUDO VIZN STRICT SPOT93 MAGA HGOD LIQUID EARTH UP SPOT99
    HOP LUCKY COPE HPYH YAP HYPE CHEF WOW STEEL SPOT109
    MEOW NEIRO PEAR HOLD MUNCH BERA GENESY BUBZ PICKL SHEEP
    LAUNCH FARM FLASK VAULT CAT HYENA DEPIN MON BEATS ORA
    LIQD H STAR SENT SOLV FLY TIME SOVRN HWTR GOD
    UBTC HEAD VORTX DEFIN JPEG WHYPI USDE UETH USDXL FEUSD
    QUANT USOL RAT TILT TREND BUDDY PRFI UFART FUND DIABLO
    PENIS USDT0 PEG USH COOK RUB ANON FRCT PERP PURRO
    USR OTTI USDHL XAUT0 HORSY HPENGU ISLAND LICKO UPUMP USPYX
    STLOOP TRADE ANZ UUUSPX UBONK LATINA APU WOULD EX UMOG
    HREKT KITTY DBLN VSN THBILL UENA LTHREE UXPL BAYC LINK0
    WMNT SLAY REI RZR REX BRIDGE PUP UWLD FLR AVAX0
    AAVE0 UDZ USDH UPHL
""")

SWAP_NAMES = _words("""
    BTC_SWAP ETH_SWAP ATOM_SWAP DYDX_SWAP SOL_SWAP AVAX_SWAP BNB_SWAP APE_SWAP OP_SWAP LTC_SWAP
    ARB_SWAP DOGE_SWAP INJ_SWAP SUI_SWAP KPEPE_SWAP CRV_SWAP LDO_SWAP LINK_SWAP STX_SWAP CFX_SWAP
    GMX_SWAP SNX_SWAP XRP_SWAP BCH_SWAP APT_SWAP AAVE_SWAP COMP_SWAP WLD_SWAP FXS_SWAP YGG_SWAP
    TRX_SWAP KSHIB_SWAP UNI_SWAP SEI_SWAP RUNE_SWAP ZRO_SWAP DOT_SWAP BANANA_SWAP TRB_SWAP FTT_SWAP
    ARK_SWAP BIGTIME_SWAP KAS_SWAP BLUR_SWAP TIA_SWAP
    BSV_SWAP ADA_SWAP TON_SWAP MINA_SWAP POLYX_SWAP
    GAS_SWAP PENDLE_SWAP FET_SWAP NEAR_SWAP MEME_SWAP ORDI_SWAP NEO_SWAP ZEN_SWAP FIL_SWAP PYTH_SWAP
    SUSHI_SWAP IMX_SWAP KBONK_SWAP GMT_SWAP SUPER_SWAP
    USTC_SWAP JUP_SWAP KLUNC_SWAP RSR_SWAP GALA_SWAP
    JTO_SWAP ACE_SWAP MAV_SWAP WIF_SWAP CAKE_SWAP PEOPLE_SWAP ENS_SWAP ETC_SWAP XAI_SWAP MANTA_SWAP
    UMA_SWAP ONDO_SWAP ALT_SWAP ZETA_SWAP DYM_SWAP MAVIA_SWAP W_SWAP STRK_SWAP TAO_SWAP AR_SWAP
    KFLOKI_SWAP BOME_SWAP ETHFI_SWAP ENA_SWAP MNT_SWAP
    TNSR_SWAP SAGA_SWAP MERL_SWAP HBAR_SWAP POPCAT_SWAP
    EIGEN_SWAP REZ_SWAP NOT_SWAP TURBO_SWAP BRETT_SWAP
    IO_SWAP ZK_SWAP BLAST_SWAP MEW_SWAP RENDER_SWAP
    POL_SWAP CELO_SWAP HMSTR_SWAP SCR_SWAP KNEIRO_SWAP
    GOAT_SWAP MOODENG_SWAP GRASS_SWAP PURR_SWAP PNUT_SWAP
    XLM_SWAP CHILLGUY_SWAP SAND_SWAP IOTA_SWAP ALGO_SWAP
    HYPE_SWAP ME_SWAP MOVE_SWAP VIRTUAL_SWAP PENGU_SWAP
    USUAL_SWAP FARTCOIN_SWAP AI16Z_SWAP AIXBT_SWAP ZEREBRO_SWAP
    BIO_SWAP GRIFFAIN_SWAP SPX_SWAP S_SWAP MORPHO_SWAP
    TRUMP_SWAP MELANIA_SWAP ANIME_SWAP VINE_SWAP VVV_SWAP
    BERA_SWAP TST_SWAP LAYER_SWAP IP_SWAP OM_SWAP
    KAITO_SWAP NIL_SWAP PAXG_SWAP PROMPT_SWAP BABY_SWAP
    WCT_SWAP HYPER_SWAP ZORA_SWAP INIT_SWAP DOOD_SWAP
    LAUNCHCOIN_SWAP NXPC_SWAP SOPH_SWAP RESOLV_SWAP SYRUP_SWAP
    PUMP_SWAP PROVE_SWAP YZY_SWAP XPL_SWAP WLFI_SWAP
    LINEA_SWAP SKY_SWAP ASTER_SWAP AVNT_SWAP STBL_SWAP
    _0G_SWAP HEMI_SWAP APEX_SWAP _2Z_SWAP ZEC_SWAP
    MON_SWAP
""")

COIN_NAMES = _words("""
    USDC PURR HFUN LICK MANLET JEFF SIX WAGMI CAPPY POINTS
    TRUMP GMEOW PEPE XULIAN RUG ILIENS FUCKY CZ BAGS ANSEM
    TATE FUN SUCKY BIGBEN KOBE VEGAS PUMP SCHIZO CATNIP HAPPY
    SELL HBOOST FARMED PURRPS GUP GPT PANDA BID HODL RAGE
    ASI LEAP VAPOR PVP X PILL ADHD LADY CAT HPEPE
    MBAPPE MAGA MOG OMNIX COKE JEET DROP CBD ARI TEST
    KING MEOW ANT FRAC ATEHUN FRCT COZY WASH POP NFT
    JEFE PEAR RICH BRIDGE GUESS LORA CATBAL TJIF NEIRO TIME
    BERA ANGY DOG MOON MAXI PAIN VDO HQ EUR REGARD
    YUM REKT NMTD HPUMP PIGEON LAUNCH IRL RISE WOW CINDY
    CHINA STACK FRIED PICKL SHREK NOCEX VAULT RANK L H
    G SCAM MONAD BOZO RIP UP GIGA FELIX SPH STHYPE
    HPL KHYPE HOPE SHOE KNTQ BUSSY FATCAT PIP YEETI LQNA
    NASDAQ SYLVI FEIT STRICT FRUDO VIZN SPOT93 HGOD LIQUID CHEF
    AZUR EARTH SPOT99 LUCKY HOP FAN MUNCH COPE HPYH YAP
    HYPE STEEL SPOT109 HOLD STAR WATAR GENESY SOLV BUBZ SHEEP
    HYFI FARM FLASK SOVRN MON GOD CREAM ANIME HYENA ETHC
    ANZ GAME RIFT SWELL DEPIN ROUTE BEATS ORA LIQD XBG
    HETU GG WOOL ISLAND SIPHER DBR SENT FLY SSS HWTR
    NEKO UNIT PEG NEURAL PIE DRIVE JPEG UBTC TGE HEAD
    EDGE GEN PRFI REI VORTX HAR DEFIN APU MOCA TILT
    SPR HIPPO HANA SWAP MORE LOOT LUMI WHYPI ANON OTTI
    HORSY UETH BUDDY LATINA WLFI AIR K PLUME LIM HUSD
    DHYPE EDA FUND EXP SENTI USDE HIP SLAY B USDXL
    USH FEUSD COOK OKI BORG SIGN WMNT KITTEN USR LEND
    CATH QUANT ONLYUP RAT USOL PURRO KITTY TREND COIN STORM
    RISK PLAY NET LOOP LTHREE WELL WAVE ZAP USDT0 UFART
    BAPE DIABLO PENIS LBS EBISU DEFI END RUB ASF BEAT
    VAL TRADE URBIT TREE FI STAKE NQ BLND WAR PERP
    DNDX USDHL HPENGU PAIR HOLY SING JOFF XAUT0 HY UPUMP
    XP HWAVE WHLP USDY STLOOP HWHLP SSR LICKO THLP DUSD
    HWHYPE MONEY USPYX WQWQ BLUAI FITTED EX HREKT WOULD UUUSPX
    UBONK VOL WILD THBILL BERRIE VSN UMOG BALT TOSHI HUSDE
    BAYC YUMA DBLN RYSK AURA KEI BULL DEXARI UENA BASED
    REX LINK0 PKMN UXPL TRX0 STRD AAVE0 AVAX0 RZR PEPE0
    SDEX FLR USDG OG RED CASH PUP IXRP UWLD NATIVE
    USDH UDZ DURIAN CRCT UPHL UDOGE SFC FXRP WXRP MHYPE
    FLOW VNTLS TANSSI XION SEDA WUSDN
""")

SPOT_DECIMALS = {
    0: _words("""
        PURR LICK MANLET JEFF CAPPY POINTS GMEOW XULIAN RUG ILIENS BAGS ANSEM TATE PUMP KOBE SELL
        HBOOST SUCKY PURRPS BID VAPOR PANDA ADHD HPEPE JEET TEST HOPE YEETI STRICT LUCKY WOW MUNCH
        PEG UPUMP UBONK HREKT
    """),
    1: _words("""
        FUN FRAC OMNIX MONAD MEOW NEIRO PEAR BERA TIME UFART FRCT UUUSPX WOULD EX UMOG UENA UXPL
        SLAY REX UWLD
    """),
    3: _words("USOL"),
    4: _words("UETH"),
    5: _words("UBTC RUB"),
}

SWAP_DECIMALS = {
    1: _words("""
        DYDX_SWAP APE_SWAP OP_SWAP ARB_SWAP INJ_SWAP SUI_SWAP CRV_SWAP LDO_SWAP LINK_SWAP STX_SWAP
        SNX_SWAP WLD_SWAP FXS_SWAP UNI_SWAP RUNE_SWAP ZRO_SWAP DOT_SWAP BANANA_SWAP FTT_SWAP
        TIA_SWAP TON_SWAP GAS_SWAP NEAR_SWAP FIL_SWAP SUSHI_SWAP IMX_SWAP CAKE_SWAP XAI_SWAP
        MANTA_SWAP UMA_SWAP ZETA_SWAP DYM_SWAP MAVIA_SWAP W_SWAP STRK_SWAP ETHFI_SWAP MNT_SWAP
        TNSR_SWAP SAGA_SWAP IO_SWAP RENDER_SWAP SCR_SWAP KNEIRO_SWAP GRASS_SWAP PNUT_SWAP ME_SWAP
        VIRTUAL_SWAP USUAL_SWAP FARTCOIN_SWAP AI16Z_SWAP SPX_SWAP MORPHO_SWAP TRUMP_SWAP
        MELANIA_SWAP BERA_SWAP IP_SWAP OM_SWAP
    """),
    2: _words("""
        ATOM_SWAP SOL_SWAP AVAX_SWAP LTC_SWAP GMX_SWAP APT_SWAP AAVE_SWAP COMP_SWAP TRB_SWAP
        BSV_SWAP ORDI_SWAP NEO_SWAP ZEN_SWAP ACE_SWAP ENS_SWAP ETC_SWAP AR_SWAP EIGEN_SWAP HYPE_SWAP
        VVV_SWAP ZEC_SWAP
    """),
    3: _words("BNB_SWAP BCH_SWAP TAO_SWAP PAXG_SWAP"),
    4: _words("ETH_SWAP"),
    5: _words("BTC_SWAP"),
}

SWAP_LEVERS = {
    40: _words("BTC_SWAP"),
    25: _words("ETH_SWAP"),
    20: _words("SOL_SWAP XRP_SWAP"),
    10: _words("""
        AVAX_SWAP BNB_SWAP OP_SWAP LTC_SWAP ARB_SWAP DOGE_SWAP INJ_SWAP SUI_SWAP KPEPE_SWAP CRV_SWAP
        LDO_SWAP LINK_SWAP BCH_SWAP APT_SWAP AAVE_SWAP WLD_SWAP TRX_SWAP KSHIB_SWAP UNI_SWAP
        SEI_SWAP DOT_SWAP TIA_SWAP ADA_SWAP TON_SWAP NEAR_SWAP KBONK_SWAP JUP_SWAP WIF_SWAP
        ONDO_SWAP ENA_SWAP POPCAT_SWAP HYPE_SWAP FARTCOIN_SWAP TRUMP_SWAP XPL_SWAP
    """),
    3: _words("""
        SNX_SWAP YGG_SWAP BANANA_SWAP TRB_SWAP FTT_SWAP ARK_SWAP KAS_SWAP BSV_SWAP MINA_SWAP
        POLYX_SWAP GAS_SWAP SUPER_SWAP USTC_SWAP KLUNC_SWAP RSR_SWAP GALA_SWAP ACE_SWAP MAV_SWAP
        CAKE_SWAP PEOPLE_SWAP XAI_SWAP MANTA_SWAP UMA_SWAP ZETA_SWAP DYM_SWAP MAVIA_SWAP BOME_SWAP
        TNSR_SWAP MERL_SWAP REZ_SWAP NOT_SWAP BLAST_SWAP CELO_SWAP HMSTR_SWAP PURR_SWAP
        CHILLGUY_SWAP IOTA_SWAP ANIME_SWAP VVV_SWAP TST_SWAP LAYER_SWAP IP_SWAP NIL_SWAP WCT_SWAP
        HYPER_SWAP ZORA_SWAP INIT_SWAP DOOD_SWAP LAUNCHCOIN_SWAP RESOLV_SWAP SYRUP_SWAP PROVE_SWAP
        YZY_SWAP LINEA_SWAP SKY_SWAP ASTER_SWAP STBL_SWAP _0G_SWAP HEMI_SWAP APEX_SWAP _2Z_SWAP
        MON_SWAP
    """),
}

COIN_DECIMALS = {
    8: _words("USDC"),
    0: _words("""
        PURR LICK MANLET JEFF CAPPY POINTS GMEOW XULIAN RUG ILIENS BAGS ANSEM TATE SUCKY KOBE PUMP
        SELL HBOOST PURRPS PANDA BID VAPOR PVP ADHD HPEPE JEET CBD TEST ANGY REKT WOW FELIX HOPE
        YEETI STRICT LUCKY FAN MUNCH GG WOOL PEG GEN MORE LOOT LUMI EDA ONLYUP STORM WAVE URBIT
        UPUMP THLP HREKT UBONK TOSHI SDEX DURIAN
    """),
    1: _words("""
        FUN OMNIX KING MEOW FRAC FRCT POP JEFE PEAR NEIRO TIME BERA HQ EUR REGARD IRL MONAD DBR
        HIPPO HUSD SENTI SLAY UFART SSR EX WOULD UUUSPX UMOG YUMA AURA BULL UENA BASED REX UXPL UWLD
        FXRP WXRP XION
    """),
    3: _words("USOL"),
    4: _words("UETH"),
    5: _words("UBTC RUB PKMN"),
}

# Everything not listed takes the default of its table.
SPOT_DECIMALS_DEFAULT, SWAP_DECIMALS_DEFAULT, SWAP_LEVER_DEFAULT, COIN_DECIMALS_DEFAULT = 2, 0, 5, 2

# How many members each published value has, defaults included.
SPOT_DECIMALS_SPREAD = {0: 36, 1: 20, 2: 154, 3: 1, 4: 1, 5: 2}
SWAP_DECIMALS_SPREAD = {0: 97, 1: 57, 2: 21, 3: 4, 4: 1, 5: 1}
SWAP_LEVER_SPREAD = {3: 62, 5: 80, 10: 35, 20: 2, 25: 1, 40: 1}
COIN_DECIMALS_SPREAD = {0: 57, 1: 39, 2: 274, 3: 1, 4: 1, 5: 3, 8: 1}

# (first value, last value, offset) of the spot key numbers "@<value + offset>".
KEY_OFFSETS = [
    (1, 70, 0), (71, 96, 1), (97, 141, 2), (142, 145, 3), (146, 149, 4), (150, 161, 5),
    (162, 172, 8), (173, 176, 9), (177, 186, 10), (187, 195, 11), (196, 196, 12), (197, 198, 13),
    (199, 205, 14), (206, 211, 17), (212, 213, 18),
]

LOWERCASE_KEYS = {
    "KPEPE_SWAP": "kPEPE", "KSHIB_SWAP": "kSHIB", "KBONK_SWAP": "kBONK",
    "KLUNC_SWAP": "kLUNC", "KFLOKI_SWAP": "kFLOKI", "KNEIRO_SWAP": "kNEIRO",
}

CODE_NAMES = SPOT_NAMES + SWAP_NAMES
FIRST_SWAP = 214


def _stem(name):
    return name.removesuffix("_SWAP").removeprefix("_")


def _expected(table, default, names):
    by_name = {name: value for value, listed in table.items() for name in listed}
    return [by_name.get(name, default) for name in names]


# ---- Fixtures ----


@pytest.fixture(scope="module")
def catalog(probe):
    return probe("catalog")


@pytest.fixture(scope="module")
def codes(catalog):
    return catalog.codes()


@pytest.fixture(scope="module")
def coins(catalog):
    return catalog.coins()


def _code(codes, name):
    return codes[CODE_NAMES.index(name)]


# ---- Names and values ----


def test_written_lists_are_complete():
    # Guards the lists of this file, so that the comparisons below mean something.
    assert (len(SPOT_NAMES), len(SWAP_NAMES), len(COIN_NAMES)) == (214, 181, 376)
    for table in (SPOT_DECIMALS, SWAP_DECIMALS, SWAP_LEVERS, COIN_DECIMALS):
        listed = [name for names in table.values() for name in names]
        assert len(listed) == len(set(listed))


def test_names_in_value_order(codes, coins):
    assert [row[0] for row in codes] == CODE_NAMES
    assert [row[0] for row in coins] == COIN_NAMES
    assert (codes[0][0], codes[213][0], codes[214][0], codes[394][0]) == (
        "PURR", "UPHL", "BTC_SWAP", "MON_SWAP")
    assert (coins[0][0], coins[375][0]) == ("USDC", "WUSDN")


@pytest.mark.parametrize("column", [0, 1, 2])
def test_texts_are_unique(codes, column):
    texts = [row[column] for row in codes]
    assert len(set(texts)) == len(texts)


def test_names_are_identifiers(codes, coins):
    names = [row[0] for row in codes] + [row[0] for row in coins]
    assert all(name.isidentifier() and not keyword.iskeyword(name) for name in names)
    assert len({row[0] for row in coins}) == len(coins)
    # Only a digit-led coin gets the underscore, and only swaps have digit-led coins.
    assert [name for name in names if name.startswith("_")] == ["_0G_SWAP", "_2Z_SWAP"]


@pytest.mark.parametrize("value, open_name, key, coin_value", [
    (93, "SPOT93", "@94", 136), (99, "SPOT99", "@101", 142), (109, "SPOT109", "@111", 152),
])
def test_open_names_shared_by_pair_and_coin(codes, coins, value, open_name, key, coin_value):
    assert codes[value] == (open_name, f"{open_name}/USDC", key, coin_value, 1, 2)
    assert coins[coin_value] == (open_name, 2)
    assert sum(row[0] == open_name for row in codes + coins) == 2


# ---- Market split ----


@pytest.mark.parametrize("value, swap", [
    (0, False), (213, False), (214, True), (394, True), (65535, True),
])
def test_market_boundary(catalog, value, swap):
    assert catalog.is_swap(value) is swap


def test_market_rule_matches_every_row(catalog, codes):
    for value, (name, symbol, _key, base_coin, max_lever, _decimals) in enumerate(codes):
        swap = catalog.is_swap(value)
        assert name.endswith("_SWAP") is swap, name
        assert symbol.endswith("/USDC:USDC") is swap, name
        assert (base_coin == -1) is swap, name
        assert swap or max_lever == 1, name


# ---- Symbols and keys ----


def test_symbols(codes):
    expected = [f"{name}/USDC" for name in SPOT_NAMES]
    expected += [f"{_stem(name)}/USDC:USDC" for name in SWAP_NAMES]
    assert [row[1] for row in codes] == expected


def test_spot_keys_follow_offset_table(codes):
    offsets = {v: offset for first, last, offset in KEY_OFFSETS for v in range(first, last + 1)}
    assert sorted(offsets) == list(range(1, FIRST_SWAP))
    expected = ["PURR/USDC"] + [f"@{v + offsets[v]}" for v in range(1, FIRST_SWAP)]
    assert [row[2] for row in codes[:FIRST_SWAP]] == expected


# Both ends of every row of the offset table, keys written out by hand.
@pytest.mark.parametrize("name, key", [
    ("PURR", "PURR/USDC"), ("HFUN", "@1"), ("FRIED", "@70"), ("NOCEX", "@72"),
    ("SPOT93", "@94"), ("LIQUID", "@97"), ("EARTH", "@99"), ("SPOT99", "@101"),
    ("SPOT109", "@111"), ("HEAD", "@143"), ("VORTX", "@145"), ("WHYPI", "@148"),
    ("USDE", "@150"), ("FEUSD", "@153"), ("QUANT", "@155"), ("USDT0", "@166"), ("PEG", "@170"),
    ("USDHL", "@180"), ("XAUT0", "@182"), ("ISLAND", "@185"), ("LICKO", "@187"), ("APU", "@196"),
    ("WOULD", "@198"), ("UENA", "@206"), ("LTHREE", "@208"), ("UXPL", "@210"), ("BAYC", "@211"),
    ("LINK0", "@213"), ("BRIDGE", "@219"), ("PUP", "@223"), ("UDZ", "@228"), ("USDH", "@230"),
    ("UPHL", "@231"),
])
def test_spot_key_at_offset_boundaries(codes, name, key):
    assert _code(codes, name)[2] == key


def test_swap_keys_are_stems_except_lowercase_k(codes):
    expected = [LOWERCASE_KEYS.get(name, _stem(name)) for name in SWAP_NAMES]
    assert [row[2] for row in codes[FIRST_SWAP:]] == expected
    assert [row[2] for row in codes if row[2][:1].islower()] == list(LOWERCASE_KEYS.values())


@pytest.mark.parametrize("name, symbol, key", [
    ("BTC_SWAP", "BTC/USDC:USDC", "BTC"),
    ("KPEPE_SWAP", "KPEPE/USDC:USDC", "kPEPE"),
    ("KNEIRO_SWAP", "KNEIRO/USDC:USDC", "kNEIRO"),
    ("KAS_SWAP", "KAS/USDC:USDC", "KAS"),
    ("_0G_SWAP", "0G/USDC:USDC", "0G"),
    ("_2Z_SWAP", "2Z/USDC:USDC", "2Z"),
    ("W_SWAP", "W/USDC:USDC", "W"),
    ("PURR_SWAP", "PURR/USDC:USDC", "PURR"),
])
def test_swap_texts(codes, name, symbol, key):
    assert _code(codes, name)[1:3] == (symbol, key)


# ---- Numbers ----


@pytest.mark.parametrize("rows, column, table, default, spread", [
    pytest.param("spot", 5, SPOT_DECIMALS, SPOT_DECIMALS_DEFAULT, SPOT_DECIMALS_SPREAD,
                 id="spot-decimals"),
    pytest.param("swap", 5, SWAP_DECIMALS, SWAP_DECIMALS_DEFAULT, SWAP_DECIMALS_SPREAD,
                 id="swap-decimals"),
    pytest.param("swap", 4, SWAP_LEVERS, SWAP_LEVER_DEFAULT, SWAP_LEVER_SPREAD, id="swap-lever"),
    pytest.param("coin", 1, COIN_DECIMALS, COIN_DECIMALS_DEFAULT, COIN_DECIMALS_SPREAD,
                 id="coin-decimals"),
])
def test_number_lists(codes, coins, rows, column, table, default, spread):
    members, names = {"spot": (codes[:FIRST_SWAP], SPOT_NAMES),
                      "swap": (codes[FIRST_SWAP:], SWAP_NAMES),
                      "coin": (coins, COIN_NAMES)}[rows]
    actual = [row[column] for row in members]
    assert actual == _expected(table, default, names)
    assert collections.Counter(actual) == spread


def test_spot_pairs_are_unlevered(codes):
    assert {row[4] for row in codes[:FIRST_SWAP]} == {1}


@pytest.mark.parametrize("name, max_lever, decimals", [
    ("BTC_SWAP", 40, 5), ("ETH_SWAP", 25, 4), ("DOGE_SWAP", 10, 0), ("MON_SWAP", 3, 0),
    ("UBTC", 1, 5), ("PURR", 1, 0), ("HYPE", 1, 2),
])
def test_known_numbers(codes, name, max_lever, decimals):
    assert _code(codes, name)[4:] == (max_lever, decimals)


@pytest.mark.parametrize("name, value, decimals", [
    ("USDC", 0, 8), ("PKMN", 342, 5), ("HYPE", 150, 2), ("PURR", 1, 0), ("WUSDN", 375, 2),
])
def test_known_coins(coins, name, value, decimals):
    assert coins[value] == (name, decimals)


# ---- Spot pairs and their coins ----


def test_every_spot_pair_has_its_coin(codes, coins):
    for name, _symbol, _key, base_coin, _lever, decimals in codes[:FIRST_SWAP]:
        assert 0 <= base_coin < len(coins)
        assert coins[base_coin] == (name, decimals)
    assert {row[3] for row in codes[FIRST_SWAP:]} == {-1}


def test_pair_and_coin_values_are_unrelated(codes, coins):
    hype = _code(codes, "HYPE")
    assert CODE_NAMES.index("HYPE") == 105 and hype[3] == 150 and coins[150][0] == "HYPE"


# ---- Representations ----


def test_reprs(catalog, codes, coins):
    assert [catalog.code_repr(v) for v in range(len(codes))] == [
        f"Codes.{row[0]}" for row in codes]
    assert [catalog.coin_repr(v) for v in range(len(coins))] == [
        f"Coins.{row[0]}" for row in coins]
    assert (catalog.code_repr(214), catalog.coin_repr(0)) == ("Codes.BTC_SWAP", "Coins.USDC")


@pytest.mark.parametrize("function, arg, error", [
    ("code_repr", 395, ValueError), ("code_repr", -1, ValueError),
    ("coin_repr", 376, ValueError), ("coin_repr", 2**70, OverflowError),
    ("coin_repr", "0", TypeError), ("code_repr", None, TypeError), ("is_swap", 65536, ValueError),
])
def test_probe_rejects_bad_values(catalog, function, arg, error):
    with pytest.raises(error):
        getattr(catalog, function)(arg)
