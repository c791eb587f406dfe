/*
 * Turns a bot number into its key and its screen name by arithmetic over built-in lists; the only
 * state is the shuffled handle list, built once and then only read. legacyBotKey combines an
 * adjective and a noun; botScreenName picks a handle and, after the first 259 numbers, adds a
 * zero-padded number whose start is drawn from a generator seeded by the handle's index. Because
 * everything derives from constants, moving a list entry or changing a seed can rename existing
 * bots.
 */
#include "floor/bot_identity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/abort.h"
#include "base/pcg.h"

namespace cardora::floor {

namespace {

// Indexed by n mod 50 in legacyBotKey, so the position of each word is part of the stored player
// ids; reordering would give existing bots new ids.
constexpr std::array<std::string_view, 50> kAdjectives = {
    "Amber", "Atlas", "Autumn",  "Blue",  "Canyon", "Cedar",  "Copper",  "Coral",  "Crimson", "Dawn",
    "Dune",  "Ember", "Fern",    "Flint", "Frost",  "Golden", "Harbour", "Hazel",  "Indigo",  "Iron",
    "Ivory", "Jade",  "Juniper", "Lake",  "Lunar",  "Maple",  "Misty",   "Moon",   "Moss",    "Night",
    "Oak",   "Ocean", "Onyx",    "Pearl", "Pine",   "Quiet",  "Red",     "River",  "Sage",    "Silver",
    "Solar", "Stone", "Sunset",  "Swift", "Teal",   "Timber", "Velvet",  "Violet", "Willow",  "Winter",
};

constexpr std::array<std::string_view, 20> kNouns = {
    "Fox",    "Owl",     "Heron",  "Raven", "Hawk", "Wolf",  "Finch", "Lynx", "Wren",   "Otter",
    "Badger", "Kestrel", "Falcon", "Panda", "Hare", "Robin", "Crane", "Seal", "Marten", "Sparrow",
};

// The handles as shipped, split at white space. Each is 4 to 15 letters,
// digits and underscores, none ends in a digit (so a handle followed by its
// number never equals another name), and no two are equal ignoring case.
constexpr std::string_view kHandles = R"(
RiverRat CheckRaiser NutHunter FoldEquity SlowRollSam DonkSlayer TiltedTony ValueTown BluffCatcher
pocket_kings quads_mcgee SuitedConnor FlopZilla GutshotGary turn_card_tim ShoveMonkey minraise_mike
TheGrinder chipleader ColdCaller limp_lord BigSlickRick ThreeBetThea nitro_nina OverpairOllie
SetMiner backdoor_bob MuckItMolly AllInAlice FelixTheFish sharky_sue WhaleWatcher CardDeadCarl
BadBeatBetty runner_runner StackedSteve PotOddsPaul DeepStackDan ShortStackSid ButtonMasher
SmallBlindSal BigBlindBen under_the_gun CutoffKid HijackHenry dealer_dave JackOfClubs
QueenOfDiamonds kingofspades AceyDeucy Snowmen Ladies_First CowboysUp DeucesWild TripsTrina
Broadway_Bo WheelDeal StraightShot FullHouseFran flushdraw RoyalPain PokerFaceLena poker_prof
TheProfessor LuckyLou LadyLuck DiceyDee HighCardHank KickerKate TopPairTed NoLimitNed PotLimitPete
mixed_game_max StudHorse RazzDazzle OmahaMama hi_lo_harry DrawingDead RiverQueen turnmaster
FlopFlipper CoinFlipCal RailbirdRoy Sweatin_It GreenFelt felt_fighter ChipStacker ClayChips
RedChipRita BlueChipBarry BlackChipBo TableCaptain SeatOneSally TheMechanic card_sharp HoldemHero
NightOwlNick MidnightGrind CoffeeAndCards SundayGrinder weekend_warrior BankrollBuilder MoneyBagsMo
CashGameCasey TourneyTom BubbleBoy final_table_fay HeadsUpHal ICM_Wizard GTO_Gus ExploitEddie
RangeMerger polarized_pat LinearLarry BlockerBet OverbetOscar DonkBetDora CheckBackChris float_king
ProbeBetPenny SqueezePlay IsoRaiseIvan BlindStealer ReStealRuby fourbet_fiona FiveBetShove
CoolerCole SetOverSet KingKongKK AcesCracked PocketRockets HiltonSisters Fishhooks DucksInARow
Sailboats SpeedLimit Route_SixtySix WalkingSticks DeadMansHand ChopChop SplitPotSue RakeBackRay
TipTheDealer NextHandNate one_more_hand JustOneMore SitOutSue TimeBankTina TankingTerry
HollywoodHank TableTalkTess RabbitHunter RunItTwice StraddleKing MississippiMo Mucky_Pup Maniac_Mel
CallingStation RockSolid NittyGritty TightIsRight LooseGoose LAG_Lucas TAG_Tanya SharkBait Fish_Tank
Tuna_Melt GuppyGrace MinnowMarv Barracuda KillerWhale BigFishFred octopus_ink Stingray Hammerhead
TigerShark PufferPhil JellyBeanJo ChipAndAChair DoubleUpDoug TripleBarrel TwoBarrels CbetCharlie
Donkey_Don SilentSerena PokerPenguin AceHighAbe Jackpot_Jill QueensUp TensFull NinesFullNell
LimpingLina OpenShover jam_or_fold PushAndPray PrayerDraw BellyBuster InsideStraight OpenEnder
DoubleGutter ComboDraw MonsterDraw NutLowNancy ScoopSean EightOrBetter SevenCardSara BringInBrian
ThirdStreet FifthStreet SeventhHeaven DownAndDirty SevenDeuceOff HammerTime SuitedAnything
AnyTwoCards AnyAceAndy TwoPairTara FlushOverFlush FaceCardFelix ShuffleUp BurnCard Burn_and_Turn
DealMeIn DealerChoice CutTheDeck NewDeckPlease StoneColdNuts SecondNuts NutPeddler ValueOwned
Soul_Read HeroCall HeroFold InstaCall SnapCaller CheckCheck BetFoldBea all_in_abby MissFlush
SirRaisalot LordOfTheRiver ChipLeadChloe MoonShotMaya PokerPanda RaiseRaccoon CardinalRule
LuckyClover Horseshoe_Hal FourLeafFaye RabbitsFoot DiceQueen SnakeEyes BoxcarsBarb HighRollerHugo
LowRollerLily xXFlushXx n00bSlayer l33tGrinder H4ndReader
)";

// Fixed for good: the shuffle of the list, and the generator of each
// handle's number offset (seeded with k + kNumberSeedHi, kNumberSeedLo).
constexpr uint64_t kShuffleSeedHi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kShuffleSeedLo = 0x00000000cafe0103ULL;
constexpr uint64_t kNumberSeedHi = 0x5851f42d4c957f2dULL;
constexpr uint64_t kNumberSeedLo = 0x14057b7ef767814fULL;
// The step between a handle's numbers from one cycle to the next; it shares
// no factor with 10, so the numbers of one width never repeat.
constexpr uint64_t kNumberStep = 7919;

bool validHandle(std::string_view h) {
  if (h.size() < 4 || h.size() > 15) return false;
  for (char c : h) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return !std::isdigit(static_cast<unsigned char>(h.back()));
}

std::vector<std::string> shuffledHandles() {
  std::vector<std::string> handles;
  std::set<std::string> folded;
  size_t at = 0;
  while (true) {
    at = kHandles.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    // A handle at the very end of the text would get npos here; min turns that into the text's
    // length.
    const size_t end = std::min(kHandles.find_first_of(" \t\n", at), kHandles.size());
    std::string handle(kHandles.substr(at, end - at));
    std::string lower = handle;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Duplicates are looked up in lower case, so names differing only in case also abort.
    if (!validHandle(handle) || !folded.insert(lower).second) base::Abort("floor: malformed bot handle " + handle);
    handles.push_back(std::move(handle));
    at = end;
  }
  // botScreenName indexes the list with n mod 259 and no bounds check, so a shorter list must not
  // get past here.
  if (handles.size() != kBotHandleCount) base::Abort("floor: the built-in bot handle list is not 259 long");
  // The fixed seed gives the same order at each start; the result also depends on the order and
  // length of the input list.
  base::Pcg(kShuffleSeedHi, kShuffleSeedLo).Shuffle(std::span<std::string>(handles));
  return handles;
}

}  // namespace

std::span<const std::string> botHandles() {
  // Initialised by the first caller; the language makes concurrent first calls wait, and later
  // ones share the same vector.
  static const std::vector<std::string> handles = shuffledHandles();
  return handles;
}

std::string legacyBotKey(uint64_t n) {
  std::string key;
  key.reserve(24);
  key += kAdjectives[n % 50];
  key += kNouns[(n / 50) % 20];
  // For n = 123456: 123456 mod 50 = 6 gives Copper, 2469 mod 20 = 9 gives Otter, and 123 + 1 gives
  // CopperOtter124. The suffix starts at 2 because the 1000 bare pairs count as the first round.
  if (n >= 1000) fmt::format_to(std::back_inserter(key), "{}", n / 1000 + 1);
  return key;
}

std::string botScreenName(uint64_t n) {
  const std::span<const std::string> handles = botHandles();
  const uint64_t k = n % kBotHandleCount;
  const uint64_t cycle = n / kBotHandleCount;
  if (cycle == 0) return handles[k];

  // The width's first cycle, its modulus and its digits.
  uint64_t first = 1, modulus = 10000, width = 4;
  // cycle is at least 1 here, so the subtraction cannot wrap. Cycle 10000 leaves 9999 and stays at
  // four digits; cycle 10001 leaves 10000, moving first to 10001, modulus to 100000 and width to
  // 5. The largest 64-bit n ends at width 17, before modulus could overflow.
  while (cycle - first >= modulus) {
    first += modulus;
    modulus *= 10;
    ++width;
  }
  base::Pcg offsets(k + kNumberSeedHi, kNumberSeedLo);
  // Reseeded on each call, so the offset depends only on the handle and the width, not on earlier
  // calls. For handle 0 it is 6757 at four digits, so cycle 1 gives 6757 and cycle 2 gives (7919 +
  // 6757) mod 10000 = 4676.
  const uint64_t r0 = offsets.Below(modulus);
  // (cycle - first) < modulus <= 10^17: the product needs 128 bits.
  const auto number =
      static_cast<uint64_t>((static_cast<unsigned __int128>(cycle - first) * kNumberStep + r0) % modulus);

  std::string name;
  name.reserve(handles[k].size() + width);
  name += handles[k];
  // Without the padding, 301 at width 4 would print as three digits; with it, one handle's names
  // of different widths differ in length and cannot collide.
  fmt::format_to(std::back_inserter(name), "{:0{}}", number, width);  // printf's "%0*d"
  return name;
}

}  // namespace cardora::floor
