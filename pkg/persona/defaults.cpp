/*
 * Holds the starting plans for a persona's pictures and videos, plus a catalogue of fashion
 * styles, as tables written out in code. The image plan and the catalogue are function-local
 * statics, built once on first use and then read through const references by the public functions.
 * Those functions hand out copies, so a caller can fill in outfits or change a status without
 * touching the shared tables. The video plan is short and is built anew on each call. Table order
 * matters: it carries through to the returned vectors and is relied on by the tests.
 */
#include "pkg/persona/defaults.h"

#include <string>

namespace korvane::persona {
namespace {

// Builds one row of the image plan from positional arguments. Eight of the ten parameters are
// const char*, so two swapped strings still compile; when editing a row, check it against this
// order: tier name, distance, angle, subject position, expression, pose, clothing state, scene.
ImageSpec Planned(int position, int tier, const char* tier_name, const char* distance, const char* angle,
                  const char* subject_position, const char* expression, const char* pose, const char* clothing_state,
                  const char* scene) {
  // Fields not named here, such as outfit, keep their defaults, which leaves them to be filled in
  // later on the caller's copy. The status is the same for the whole plan, so it is set here
  // rather than repeated in the rows.
  return ImageSpec{.position = position,
                   .tier = tier,
                   .tier_name = tier_name,
                   .distance = distance,
                   .angle = angle,
                   .subject_position = subject_position,
                   .expression = expression,
                   .pose = pose,
                   .clothing_state = clothing_state,
                   .scene = scene,
                   .status = std::string(kStatusPending)};
}

// Returns the one shared image plan. Initialization of a function-local static is thread-safe in
// C++ and happens on the first call, so later calls cost no more than returning a reference. The
// vector is const because its contents serve as the template for later copies.
const std::vector<ImageSpec>& ImageMatrix() {
  // Position is typed by hand and must equal the row's index plus one: the row at index 11 is
  // position 12, the first of tier 3. Tier number and tier name are also separate literals that
  // have to agree within a row. Adding, removing or moving a row means renumbering those after it
  // and updating kImageCount and the tests, which check the size and several tier boundaries by
  // index. Note that "3/4" is an angle, while "3/4 body" in row 12 is a distance.
  static const std::vector<ImageSpec> matrix = {
      Planned(1, 1, "Identity", "mid", "3/4", "standing", "soft gaze", "slight over-shoulder turn, relaxed arms",
              "off-shoulder", "neutral light background, subtle gradient"),
      Planned(2, 1, "Identity", "close", "front", "standing", "natural smile", "selfie angle, chin slightly down",
              "casual", "bright outdoor daylight, bokeh background"),
      Planned(3, 1, "Identity", "mid", "front", "standing", "soft gaze",
              "relaxed, hands at sides or lightly touching hair", "casual", "urban street or modern interior, warm light"),
      Planned(4, 1, "Identity", "mid", "low", "leaning", "slight smirk", "leaning against wall, one foot crossed",
              "casual streetwear", "textured urban wall or doorway"),
      Planned(5, 1, "Identity", "full", "front", "standing", "confident", "power stance, one hand on hip or relaxed",
              "fashion outfit", "clean studio or minimal architectural setting"),
      Planned(6, 2, "Expressions", "close", "front", "lying", "tongue-out playful",
              "lying on stomach, propped on elbows, face close to camera", "comfortable/cozy",
              "plush surface, soft warm tones"),
      Planned(7, 2, "Expressions", "mid", "3/4", "standing", "flirty", "mirror selfie angle, one hand on hip or phone",
              "casual", "stylish bathroom or full-length mirror setting"),
      Planned(8, 2, "Expressions", "mid", "front", "standing", "lip-bite", "one or both arms raised overhead, stretching",
              "form-fitting", "neutral or warm-toned interior"),
      Planned(9, 2, "Expressions", "close", "slight overhead", "standing", "beaming open smile",
              "arms reaching upward or to the side", "athletic wear", "bright daylight, outdoor or gym setting"),
      Planned(10, 2, "Expressions", "mid", "front", "sitting", "soft gaze",
              "sitting with legs crossed or tucked, relaxed posture", "cozy layered",
              "couch or window seat, warm interior light"),
      Planned(11, 2, "Expressions", "close", "slight side", "standing", "mischievous smile",
              "adjusting hair or collar with one hand", "stylish", "textured background, dappled light"),
      Planned(12, 3, "Angles", "3/4 body", "low", "standing", "confident", "power pose, chin up, shoulders back",
              "fashion outfit", "dramatic lighting, architectural background"),
      Planned(13, 3, "Angles", "close", "high", "lying", "coy", "lying on back, looking up at camera through lashes",
              "minimal/cozy", "soft bedding or plush surface, diffused light"),
      Planned(14, 3, "Angles", "full", "low", "standing", "slight smirk", "walking toward camera or dynamic pose",
              "fashion outfit", "striking background \u2014 marble, street, or nature"),
      Planned(15, 3, "Angles", "close", "slight low", "standing", "serious direct gaze",
              "chin slightly raised, intense look into camera", "strong/structured", "minimal dark or moody background"),
      Planned(16, 3, "Angles", "mid", "profile", "standing", "neutral serene",
              "side view, looking toward natural light source", "outfit showing silhouette",
              "window light or golden hour outdoor"),
      Planned(17, 4, "Context", "mid", "front", "lounging", "warm relaxed smile",
              "reclining on sofa or chair, legs tucked", "casual homewear", "living room or bedroom, cozy ambient light"),
      Planned(18, 4, "Context", "mid", "slight low", "standing", "neutral calm", "over-shoulder glance back at camera",
              "stylish", "doorway, hallway, or outdoor path"),
      Planned(19, 4, "Context", "mid", "front", "sitting", "flirty playful",
              "knees pulled up, arms hugging knees or resting on them", "casual",
              "bench, steps, or outdoor surface, natural light"),
      Planned(20, 4, "Context", "full", "front", "standing", "confident poised",
              "full-length mirror shot, one hand on mirror edge", "complete fashion outfit",
              "full-length mirror, styled room or boutique setting"),
  };
  return matrix;
}

// Returns the shared list of styles, built on first use like the image plan. Lookups and name
// listing iterate over this reference directly, which spares them a copy of the whole list with
// its nested vectors.
const std::vector<FashionContext>& Catalogue() {
  // Entries are filled by position, so the member order of FashionContext decides what each value
  // means: the name comes first, a descriptive sentence second, then the key pieces, the brands
  // and a closing note on fit. The two lists sit side by side in the same braced form, so swapping
  // them would go unnoticed by the compiler. Names should stay unique, because the lookup stops at
  // the first match and a second entry with the same name could not be reached through it.
  static const std::vector<FashionContext> catalogue = {
      {"classic_minimalist", "Clean lines, neutral palette, and timeless silhouettes",
       {"crisp white shirt", "tailored trousers", "structured blazer", "minimal gold jewelry"},
       {"COS", "Everlane", "The Row", "Theory"}, "slim, structured, minimal layering"},
      {"streetwear_chic", "Urban-influenced with oversized fits, sneakers, and bold logos",
       {"oversized hoodie", "cargo pants", "chunky sneakers", "bucket hat"},
       {"Stussy", "Carhartt WIP", "Nike", "Supreme"}, "oversized tops, tapered or wide bottoms"},
      {"bohemian_free_spirit", "Free-flowing fabrics, earthy tones, and global-inspired prints",
       {"flowy maxi dress", "embroidered blouse", "woven bag", "layered necklaces"},
       {"Free People", "Spell", "Anthropologie", "Isabel Marant"}, "loose, flowing, layered"},
      {"athleisure_pro", "Performance fabrics worn stylishly beyond the gym",
       {"seamless leggings", "sports bra", "zip-up hoodie", "white sneakers"},
       {"Lululemon", "Alo Yoga", "Gymshark", "Vuori"}, "form-fitting, streamlined"},
      {"business_casual", "Polished and professional with approachable comfort",
       {"fitted blazer", "straight-leg trousers", "silk blouse", "loafers"},
       {"Banana Republic", "J.Crew", "Massimo Dutti", "Reiss"}, "tailored, clean lines, moderate coverage"},
      {"romantic_feminine", "Soft, delicate pieces with florals, lace, and pastel tones",
       {"floral midi dress", "lace cami", "ballet flats", "pearl accessories"},
       {"Reformation", "Sezane", "For Love & Lemons", "LoveShackFancy"}, "fitted bodice with full or flowy skirts"},
      {"edgy_alternative", "Dark palette, punk and rock influences, leather and hardware",
       {"leather jacket", "black skinny jeans", "combat boots", "silver chain jewelry"},
       {"AllSaints", "Dr. Martens", "Acne Studios", "Rick Owens"}, "slim, angular, layered with hardware"},
      {"coastal_casual", "Relaxed, sun-kissed looks inspired by beach and ocean lifestyles",
       {"linen shorts", "striped tee", "espadrilles", "canvas tote"},
       {"Faherty", "Solid & Striped", "Vilebrequin", "Jenni Kayne"}, "relaxed, breezy, effortless"},
      {"urban_professional", "Sharp city-dweller style blending fashion and function",
       {"tailored coat", "ankle boots", "structured handbag", "monochrome sets"},
       {"Toteme", "Arket", "Max Mara", "Filippa K"}, "sleek, polished, statement outerwear"},
      {"festival_glam", "Bold prints, glitter, and maximalist looks built for events",
       {"crop top with sequins", "fringe jacket", "platform sandals", "body chains"},
       {"Dolls Kill", "Revolve", "Nasty Gal", "Jaded London"}, "skin-baring, layered accessories, high visual impact"},
      {"preppy_classic", "Collegiate-inspired clean aesthetics with a polished finish",
       {"polo shirt", "chino trousers", "boat shoes", "cable-knit sweater"},
       {"Ralph Lauren", "Tommy Hilfiger", "Brooks Brothers", "Lacoste"}, "classic proportions, clean and put-together"},
      {"dark_academia", "Literary and scholarly aesthetic with earth tones and vintage pieces",
       {"tweed blazer", "turtleneck", "pleated skirt", "oxford shoes"},
       {"Barbour", "Margaret Howell", "Ralph Lauren Purple Label", "Church's"}, "layered, traditional, intellectual"},
      {"cottagecore", "Pastoral romanticism with floral prints, ruffles, and natural textures",
       {"prairie dress", "puff-sleeve blouse", "wicker bag", "mary jane shoes"},
       {"Doen", "Christy Dawn", "Laura Ashley", "Hill House Home"}, "loose, romantic, tiered or smocked"},
      {"y2k_revival", "Early 2000s nostalgia with low-rise, butterfly prints, and metallics",
       {"low-rise jeans", "halter top", "platform boots", "mini bag"},
       {"Juicy Couture", "Diesel", "Miaou", "I.AM.GIA"}, "crop tops with low-rise bottoms, skin-baring midriff"},
      {"luxe_loungewear", "Elevated comfort dressing in premium fabrics and tonal sets",
       {"cashmere loungewear set", "silk slip", "fuzzy slides", "oversized cashmere cardigan"},
       {"Skims", "Eberjey", "Naadam", "Lunya"}, "relaxed but polished, tonal and monochromatic"},
  };
  return catalogue;
}

}  // namespace

// Returning by value turns the const reference into a full copy, so edits to the result stay with
// the caller.
std::vector<ImageSpec> DefaultImageMatrix() { return ImageMatrix(); }

// Builds the plan afresh instead of keeping a static, so there is no shared state behind the
// result. Order counts here too: the serialization test expects the lifestyle clip at index 2.
std::vector<VideoSpec> DefaultVideoMatrix() {
  const std::string pending(kStatusPending);
  // Durations and aspect ratios are plain text, with the unit inside the string ("5s"), so code
  // that needs a number has to parse them. Members not named in a row keep their defaults.
  return {
      VideoSpec{.motion_type = std::string(kMotionSmileReveal), .status = pending, .duration = "5s", .aspect_ratio = "9:16"},
      VideoSpec{.motion_type = std::string(kMotionPersonalityMoment), .status = pending, .duration = "8s", .aspect_ratio = "9:16"},
      VideoSpec{.motion_type = std::string(kMotionLifestyle), .status = pending, .duration = "8s", .aspect_ratio = "16:9"},
      VideoSpec{.motion_type = std::string(kMotionInvitation), .status = pending, .duration = "5s", .aspect_ratio = "9:16"},
  };
}

// Copies the whole catalogue, including the nested lists; for a single entry, FashionContextFor
// copies just that one.
std::vector<FashionContext> AllFashionContexts() { return Catalogue(); }

// Names come out in catalogue order, so index i here matches index i in AllFashionContexts: 0 is
// "classic_minimalist" and 14 is "luxe_loungewear".
std::vector<FashionContextName> AllFashionContextNames() {
  std::vector<FashionContextName> names;
  for (const FashionContext& context : Catalogue()) names.push_back(context.name);
  return names;
}

// Scans linearly, which is enough for 15 entries, and returns a copy of the match. The comparison
// is exact: "cottagecore" finds the thirteenth entry, while "Cottagecore" finds none.
FashionContext FashionContextFor(std::string_view name) {
  for (const FashionContext& context : Catalogue()) {
    if (context.name == name) return context;
  }
  // A miss is not reported as an error. Since the catalogue's entries all have a name, callers can
  // recognize a miss by the empty name in the result.
  return FashionContext{};
}

}  // namespace korvane::persona
