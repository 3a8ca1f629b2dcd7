// The media library, the store's own files, albums and personas.
#include <utility>

#include "pkg/album/templates.h"
#include "pkg/openapi/record_schema.h"
#include "services/korvane/internal/api/handlers/album_handler.h"
#include "services/korvane/internal/api/handlers/media_handler.h"
#include "services/korvane/internal/api/handlers/persona_handler.h"
#include "services/korvane/internal/api/openapi/operation.h"

namespace korvane::api::openapi::full {
namespace {

using doc::Value;

// The type stays string and "enum" narrows it, so the values passed in must be strings. A
// single-entry list such as {"PUT"} documents a fixed value.
doc::Schema Enum(const Value& values) { return doc::String().Set("enum", values); }

// A persona as the API sends it; the event of a change may carry null for
// an empty list.
doc::Schema PersonaSchema(bool lists_may_be_null) {
  // A lambda rather than one shared schema: each call builds a new array schema, so tags,
  // image_urls and video_urls each get their own, and all three follow the same flag.
  auto list = [&] {
    doc::Schema s = doc::Array(doc::String());
    if (lists_may_be_null) s.Set("nullable", true);
    return s;
  };
  // The second list names the required fields. spec_json, anchor_url, avatar_url and banner_url
  // are missing from it because they may be left out of the JSON. The three lists stay required
  // even when lists_may_be_null is set: the key is then present and its value may be null. A field
  // that becomes optional has to leave the second list as well.
  return doc::Object(
      {{"id", doc::UUID()},
       {"name", doc::String()},
       {"handle", doc::String().WithDescription("Unique; the name in lower case with \"_\" and a number")},
       {"gender", Enum(Value::array({"woman", "man", "non_binary"}))},
       {"description", doc::String()},
       {"tags", list()},
       {"spec_json", doc::Object({}).Set("additionalProperties", true).WithDescription(
                         "The generated persona specification; left out until it is written")},
       {"anchor_url", doc::String().WithDescription("Left out when empty")},
       {"avatar_url", doc::String().WithDescription("Left out when empty")},
       {"banner_url", doc::String().WithDescription("Left out when empty")},
       {"image_urls", list()},
       {"video_urls", list()},
       {"status", Enum(Value::array({"pending", "generating", "complete", "failed"}))
                      .WithDescription("Generation status: pending, generating, complete, failed")},
       {"created_at", doc::DateTime()}},
      {"id", "name", "handle", "gender", "description", "tags", "image_urls", "video_urls", "status",
       "created_at"});
}

// Registers the media schemas by name first, then the operations that refer to them. doc::Ref and
// doc::RefArray take the name as plain text, so renaming a schema means changing each reference
// too. The api prefix applies to the media routes only; the two storage routes at the end have
// paths of their own.
void AddMedia(doc::OpenAPISpec& spec, const std::string& api) {
  Value types = Value::array();
  // The enum is filled from the handler's own list, so a type added there appears in the
  // documentation without a change here.
  for (std::string_view type : handlers::kAllowedMediaTypes) types.push_back(type);
  // The calls nest: the inner WithProperty adds the enum to contentType and returns the schema,
  // which the outer one takes and changes at "size". Both start from the schema derived from the
  // handler's record, so the other properties come through as they are. The lambda for contentType
  // captures types by reference, which holds because WithProperty calls it at once.
  spec.WithSchema("InitUploadRequest",
                  WithProperty(WithProperty(doc::RecordSchema<handlers::InitUploadRequest>(), "contentType",
                                            [&](Value& p) { p["enum"] = types; }),
                               "size", [](Value& p) {
                                 // This limit comes from the handler's constant, whereas the 100
                                 // MiB in the texts of the storage upload route below is typed by
                                 // hand and does not follow it.
                                 p["maximum"] = handlers::kMaxUploadBytes;
                                 p["description"] = "The declared size in bytes; 0 or less is not checked";
                               }));
  spec.WithSchema("CompleteUploadRequest", doc::RecordSchema<handlers::CompleteUploadRequest>());
  // All six fields are required. The nested headers object requires Content-Type in turn, since
  // the client has to repeat that header when it sends the file. Here expires is a date-time; the
  // query parameter of the same name on the storage upload route is a number of Unix seconds.
  spec.WithSchema("UploadTicket",
                  doc::Object({{"uploadURL", doc::String().WithDescription("Where to send the bytes with PUT")},
                               {"objectPath", doc::String().WithExample("media/usr_0123/550e8400-e29b-41d4-a716-"
                                                                        "446655440000/fox.png")},
                               {"filename", doc::String().WithDescription("The cleaned file name")},
                               {"headers", doc::Object({{"Content-Type", doc::String()}}, {"Content-Type"})
                                               .WithDescription("Headers the upload must send")},
                               {"method", Enum(Value::array({"PUT"}))},
                               {"expires", doc::DateTime().WithDescription("The URL works until then (15 minutes)")}},
                              {"uploadURL", "objectPath", "filename", "headers", "method", "expires"}));
  // The example id is "med_" followed by the UUID segment of UploadTicket's objectPath example, so
  // the two examples read as one upload.
  spec.WithSchema("UploadRecorded", doc::Object({{"id", doc::String().WithExample("med_550e8400-e29b-41d4-a716-"
                                                                                  "446655440000")},
                                                 {"url", doc::String()},
                                                 {"path", doc::String()}},
                                                {"id", "url", "path"}));
  // Serves both as the entry of MediaPage and as the whole answer of getMedia, so a field changed
  // here changes both.
  spec.WithSchema("MediaItem",
                  doc::Object({{"id", doc::String()},
                               {"path", doc::String()},
                               {"url", doc::String().WithDescription("A read URL (signed for an hour with a bucket)")},
                               {"filename", doc::String()},
                               {"contentType", doc::String()},
                               {"size", doc::Int().Format("int64")},
                               {"createdAt", doc::DateTime()}},
                              {"id", "path", "url", "filename", "contentType", "size", "createdAt"}));
  // total ignores paging and count does not: with 120 matching records, limit 50 and offset 100,
  // total is 120 and count is 20. A client pages on by comparing offset plus count with total.
  spec.WithSchema("MediaPage", doc::Object({{"items", doc::RefArray("MediaItem")},
                                            {"total", doc::Int().WithDescription("Every matching record")},
                                            {"count", doc::Int().WithDescription("The items in this answer")}},
                                           {"items", "total", "count"}));
  spec.WithSchema("MediaURL", doc::Object({{"id", doc::String()}, {"url", doc::String()}}, {"id", "url"}));
  spec.WithSchema("MediaDeleted", doc::Object({{"deleted", doc::String()}}, {"deleted"}));

  // Shared by the three operations on /media/{id} and its /url; the name has to equal the
  // placeholder in their paths.
  const doc::Parameter id = PathText("id", "The media record's identifier");
  // A deleted record answers like one that never existed, which is why the same 404 serves
  // reading, refreshing and deleting.
  const Answer unknown = Failure(404, "No such record, or it was deleted (\"media object not found\")");
  // Designated initializers have to follow the order in which Operation declares its fields, or
  // the code does not compile. The answers listed are those particular to the route; Add supplies
  // the general ones, such as the 413 for an oversize body. This is the first of three steps: get
  // a ticket, PUT the bytes, then record the file with completeUpload.
  Add(spec, {.method = "post",
             .path = api + "/media/upload/init",
             .id = "startUpload",
             .tag = "Media",
             .summary = "Ask for a presigned upload URL",
             .description = "The object path lies under the caller's own prefix. Send the file with PUT to the "
                            "uploadURL with the given headers, then record it with /media/upload/complete.",
             .body = doc::Ref("InitUploadRequest"),
             .answers = {Data(200, "Where and how to upload", doc::Ref("UploadTicket")),
                         Failure(400, "The body is missing, malformed or fails validation, the type is not "
                                      "allowed (\"unsupported file type: ...\"), the size is too large (\"file "
                                      "too large: ...\") or the store cannot hold the name (\"file name cannot be "
                                      "stored (too long)\")")}});
  // The 500 is listed here with its own text, so Add does not append its generic "Unexpected
  // failure". The 400 covers a path that is malformed or holds no upload, while the 403 covers a
  // well-formed path under someone else's prefix.
  Add(spec, {.method = "post",
             .path = api + "/media/upload/complete",
             .id = "completeUpload",
             .tag = "Media",
             .summary = "Record an uploaded file",
             .description = "The record takes the content type and size of what was stored; those of the body are "
                            "accepted and not used.",
             .body = doc::Ref("CompleteUploadRequest"),
             .answers = {Data(200, "Recorded", doc::Ref("UploadRecorded")),
                         Failure(400, "The body is missing, malformed or fails validation, the path is not a safe "
                                      "object path (\"invalid object path\"), or nothing was uploaded there (\"no "
                                      "file was uploaded to this path\")"),
                         Failure(403, "The path is not under the caller's prefix (\"cannot complete upload for "
                                      "another user's media\")"),
                         Failure(500, "The store or the record could not be read or written")}});
  // The schema of "type" is taken from the handler's query record through PropertyOf, so the
  // constraints declared there reach the documentation. Only that parameter has a 400: an
  // unreadable limit or offset falls back to its default instead of failing. For example,
  // limit=abc means 50 and offset=-5 means 0.
  Add(spec, {.method = "get",
             .path = api + "/media",
             .id = "listMedia",
             .tag = "Media",
             .summary = "List the caller's media",
             .description = "Newest first. \"/api/korvane/media/\" answers alike.",
             .parameters = {doc::QueryParamWithSchema(
                                "type", "Only records whose content type starts with this text (case-sensitive), "
                                        "e.g. image/",
                                PropertyOf(doc::RecordSchema<handlers::ListMediaQuery>(), "type")),
                            QueryInt("limit", "At most this many items; a missing, unreadable or negative value "
                                              "means 50",
                                     50),
                            QueryInt("offset", "Items to skip; a missing, unreadable or negative value means 0", 0)},
             .answers = {Data(200, "A page of the caller's media", doc::Ref("MediaPage")),
                         Failure(400, "The type is too long (VALIDATION_ERROR)")}});
  // Someone else's record answers 403 and an absent one 404, so the two cases can be told apart.
  // The album routes differ: they answer 404 for both.
  Add(spec, {.method = "get",
             .path = api + "/media/{id}",
             .id = "getMedia",
             .tag = "Media",
             .summary = "One media record",
             .parameters = {id},
             .answers = {Data(200, "The record with a read URL", doc::Ref("MediaItem")),
                         Failure(403, "Another user's record (\"access denied\")"), unknown}});
  // For a client that already holds the record but whose signed URL has run out; the answer has
  // only id and url, not the whole MediaItem.
  Add(spec, {.method = "get",
             .path = api + "/media/{id}/url",
             .id = "refreshMediaURL",
             .tag = "Media",
             .summary = "A fresh read URL for a record",
             .parameters = {id},
             .answers = {Data(200, "The new URL", doc::Ref("MediaURL")),
                         Failure(403, "Another user's record (\"access denied\")"), unknown}});
  // Answers 200 with a body naming what was deleted, unlike the album deletions, which answer 204
  // with none.
  Add(spec, {.method = "delete",
             .path = api + "/media/{id}",
             .id = "deleteMedia",
             .tag = "Media",
             .summary = "Delete a media record",
             .description = "The record is marked deleted; the stored file stays.",
             .parameters = {id},
             .answers = {Data(200, "Deleted", doc::Ref("MediaDeleted")),
                         Failure(403, "Another user's record (\"cannot delete another user's media\")"), unknown}});

  // An OpenAPI path placeholder stands for one segment and the format has no wildcard, so only the
  // description can tell that this value may span several. Both storage routes share it.
  const doc::Parameter path = doc::PathParamWithSchema(
      "objectPath", "The object's path in the store; it may contain \"/\" (e.g. media/<user>/<uuid>/fox.png)",
      doc::String());
  // Built with Text rather than Failure because the storage routes report errors as plain text,
  // outside the JSON envelope. Shared by the read and the upload.
  const Answer bad_path = Text(400, "An empty or invalid path, as plain text", "invalid path");
  // The path does not start with api, as stored files are served outside the API prefix. The 200
  // answer is written out by hand because Data would wrap the schema in the envelope, and these
  // are raw bytes of whatever type was stored. Being public, the route gets no 401 from Add, but
  // it still gets the general 413. Both the listed 500 and the cleared may_fail_internally keep
  // the generic 500 away.
  Add(spec, {.method = "get",
             .path = "/storage/{objectPath}",
             .id = "readStoredFile",
             .tag = "Storage",
             .summary = "Read a stored file",
             .description = "Only where the service serves its own files (the disk and in-memory stores); a "
                            "bucket serves its own. Files that are not images, videos or audio come as "
                            "attachments.",
             .access = Access::kPublic,
             .parameters = {path},
             .answers = {{.status = 200,
                          .description = "The file's bytes, with its stored content type",
                          .schema = doc::StringWithFormat("binary"),
                          .content_type = "*/*"},
                         bad_path, Text(404, "Nothing is stored there, as plain text", "404 page not found"),
                         Text(500, "The file could not be read, as plain text", "read failed")},
             .may_fail_internally = false});
  // Marked public because no bearer token is involved: the signature and expires query parameters
  // take its place, so both are set as required. The route lists its own 413, which keeps Add from
  // adding the one about SERVER_MAX_BODY_BYTES; the limit that counts here is the upload limit. As
  // with the read route, the failures are plain text.
  Add(spec, {.method = "put",
             .path = "/storage/{objectPath}",
             .id = "uploadStoredFile",
             .tag = "Storage",
             .summary = "Upload a file to a presigned URL",
             .description = "Only through an uploadURL from /media/upload/init, with its Content-Type; at most "
                            "100 MiB. The URL carries its own signature, so no token is sent.",
             .access = Access::kPublic,
             .parameters = {path,
                            doc::QueryParam("signature", "From the upload URL").Set("required", true),
                            doc::QueryParamWithSchema("expires", "From the upload URL (Unix seconds)",
                                                      doc::Int().Format("int64"))
                                .Set("required", true)},
             .body = doc::StringWithFormat("binary"),
             .answers = {Empty(200, "Stored"), bad_path,
                         Text(403, "No signature, a wrong one, or an expired URL, as plain text",
                              "invalid upload signature"),
                         Text(413, "Larger than 100 MiB, as plain text", "file too large (max 100MB)"),
                         Text(500, "The file could not be written, as plain text", "write failed"),
                         Text(507, "The store has no room for it, as plain text", "storage full")},
             .may_fail_internally = false});
}

// Registers the album schemas, then the operations. The answers and the note shared by several
// routes are built once in between, so that their wording stays the same wherever they appear.
void AddAlbums(doc::OpenAPISpec& spec, const std::string& api) {
  Value sets = Value::array({""});
  // The names come from the template sets themselves, so a new set shows up in the enum without a
  // change here.
  for (std::string_view name : album::TemplateSetNames()) sets.push_back(name);
  // Only templateSet is altered; the rest of the request schema is what RecordSchema derives from
  // the handler's record. The description is needed because a schema cannot easily say that one
  // field overrides another that must still pass validation.
  spec.WithSchema("CreateAlbumRequest",
                  WithProperty(doc::RecordSchema<handlers::CreateAlbumRequest>(), "templateSet", [&](Value& p) {
                    p["enum"] = sets;
                    p["description"] = "A ready-made set of shots that replaces the body's shots (which must "
                                       "still hold 1 to 20 entries); empty or absent for the body's own";
                  }));
  // error and generatedAt are the optional fields. imageUrl and jobId are required although they
  // may be empty, so a client tests them for an empty string and not for a missing key.
  spec.WithSchema("Shot", doc::Object({{"index", doc::Int()},
                                       {"label", doc::String()},
                                       {"direction", doc::String()},
                                       {"imageUrl", doc::String().WithDescription("Empty until made")},
                                       {"jobId", doc::String().WithDescription("The last job; empty before one")},
                                       {"status", Enum(Value::array({"pending", "generating", "complete", "failed"}))},
                                       {"error", doc::String().WithDescription("Left out when empty")},
                                       {"generatedAt", doc::DateTime().WithDescription("Left out until made")}},
                                      {"index", "label", "direction", "imageUrl", "jobId", "status"}));
  // All nine fields are required, anchorUrl and anchorJobId included: an album without an anchor
  // still carries both keys. Shots are embedded through the "Shot" schema above.
  spec.WithSchema("Album", doc::Object({{"id", doc::String().WithExample("alb_0123456789abcdef0123456789abcdef")},
                                        {"userId", doc::String()},
                                        {"name", doc::String()},
                                        {"subjectDesc", doc::String()},
                                        {"anchorUrl", doc::String().WithDescription("Empty until made")},
                                        {"anchorJobId", doc::String()},
                                        {"shots", doc::RefArray("Shot")},
                                        {"createdAt", doc::DateTime()},
                                        {"updatedAt", doc::DateTime()}},
                                       {"id", "userId", "name", "subjectDesc", "anchorUrl", "anchorJobId", "shots",
                                        "createdAt", "updatedAt"}));
  // One job for the anchor and single-shot routes, a list for the batch route. The list may be
  // empty, which still comes with a 202.
  spec.WithSchema("AlbumJob", doc::Object({{"jobId", doc::UUID()}}, {"jobId"}));
  spec.WithSchema("AlbumJobs", doc::Object({{"jobIds", doc::Array(doc::UUID())}}, {"jobIds"}));

  const doc::Parameter id = PathText("id", "The album's identifier");
  // The schema says only that this is an integer; the rule that it must not be negative is
  // documented by bad_index. Counting starts at 0, so an album with 5 shots takes 0 to 4.
  const doc::Parameter index = doc::PathParamWithSchema("index", "The shot's position, from 0", doc::Int());
  // Both 404 texts speak of an album "of the caller": another user's album looks the same as one
  // that does not exist. The routes with an {index} use unknown_shot, since there the shot may be
  // what is absent.
  const Answer unknown = Failure(404, "No such album of the caller (\"album not found\")");
  const Answer unknown_shot = Failure(404, "No such album of the caller, or no such shot (\"album or shot not "
                                           "found\")");
  // Separate from the 404: -1 or "abc" is a bad index and gives 400, while 99 in an album of 5
  // shots is a valid number that finds no shot and gives 404.
  const Answer bad_index = Failure(400, "The index is not a non-negative integer (\"shot index must be a "
                                        "non-negative integer\")");
  // Used by both routes that generate shots. The anchor image has to be finished first, so the
  // order for a client is create, anchor, then shots.
  const Answer no_anchor = Failure(422, "The album has no anchor image yet (\"anchor must be generated before "
                                        "shots\")");
  // Held as a std::string so that + can join it to the descriptions below; two string literals
  // cannot be added. The three routes that queue jobs end their description with it, because a 202
  // only says that the work was accepted.
  const std::string jobs_note = "Progress arrives as album events on the stream of \"user:<your id>\".";
  Add(spec, {.method = "get",
             .path = api + "/albums",
             .id = "listAlbums",
             .tag = "Albums",
             .summary = "The caller's albums",
             .description = "Newest first.",
             .answers = {Data(200, "The albums", doc::RefArray("Album"))}});
  // Leaves limit out, unlike the anchor and shot routes: CostLimit's text names those, and not the
  // creation of the album itself.
  Add(spec, {.method = "post",
             .path = api + "/albums",
             .id = "createAlbum",
             .tag = "Albums",
             .summary = "Create an album",
             .body = doc::Ref("CreateAlbumRequest"),
             .answers = {Data(201, "The new album", doc::Ref("Album")),
                         Failure(400, "The body is missing, malformed or fails validation, or names an unknown "
                                      "template set (\"unknown template set: ...\")")}});
  Add(spec, {.method = "get",
             .path = api + "/albums/{id}",
             .id = "getAlbum",
             .tag = "Albums",
             .summary = "One album",
             .parameters = {id},
             .answers = {Data(200, "The album", doc::Ref("Album")), unknown}});
  // Empty gives an answer without a schema, so Add writes no content for the 204.
  Add(spec, {.method = "delete",
             .path = api + "/albums/{id}",
             .id = "deleteAlbum",
             .tag = "Albums",
             .summary = "Delete an album",
             .parameters = {id},
             .answers = {Empty(204, "Deleted"), unknown}});
  // Setting limit has two effects in Add: its text joins the description and a 429 becomes due.
  // TooManyJobs already lists a 429, so the plain one is not added on top; that answer documents
  // both causes. The 409 guards against a second anchor job while the first is unfinished.
  Add(spec, {.method = "post",
             .path = api + "/albums/{id}/anchor",
             .id = "generateAlbumAnchor",
             .tag = "Albums",
             .summary = "Ask for the album's anchor image",
             .description = "Queues a job; asking again once it has finished queues another. " + jobs_note,
             .parameters = {id},
             .answers = {Data(202, "Queued", doc::Ref("AlbumJob")), unknown,
                         Failure(409, "The anchor's job is still pending or running (\"anchor is already "
                                      "generating\")"),
                         TooManyJobs(), NoRunner()},
             .limit = CostLimit()});
  // There is no 409 here because shots that are being made are skipped and not refused. With shots
  // that are complete, generating, failed and pending, the call queues two jobs, for the last two,
  // and answers with two ids.
  Add(spec, {.method = "post",
             .path = api + "/albums/{id}/shots",
             .id = "generateAlbumShots",
             .tag = "Albums",
             .summary = "Ask for every pending or failed shot",
             .description = "Shots being made or made are left alone; the list is empty when nothing was queued. The "
                            "batch counts as one job against the cap of unfinished jobs: a second batch answers 429 "
                            "until every job of the first has finished. " +
                            jobs_note,
             .parameters = {id},
             .answers = {Data(202, "Queued", doc::Ref("AlbumJobs")), unknown, no_anchor, TooManyJobs(), NoRunner()},
             .limit = CostLimit()});
  // Unlike the batch route, this one also remakes a complete shot, and it answers 409 when the
  // shot's job is unfinished. It lists both index failures, the 422 for a missing anchor and the
  // answers common to routes that queue jobs.
  Add(spec, {.method = "post",
             .path = api + "/albums/{id}/shots/{index}",
             .id = "generateAlbumShot",
             .tag = "Albums",
             .summary = "Ask for one shot",
             .description = "Any shot whose job is not pending or running; DELETE on the shot frees one. " + jobs_note,
             .parameters = {id, index},
             .answers = {Data(202, "Queued", doc::Ref("AlbumJob")), bad_index, unknown_shot,
                         Failure(409, "The shot's job is still pending or running (\"shot is already "
                                      "generating\")"),
                         no_anchor, TooManyJobs(), NoRunner()},
             .limit = CostLimit()});
  // This is the way out of the 409 on the route above: once reset, the shot can be asked for again
  // even though its earlier job may still run. It queues nothing itself, so it has no limit and no
  // job answers.
  Add(spec, {.method = "delete",
             .path = api + "/albums/{id}/shots/{index}",
             .id = "resetAlbumShot",
             .tag = "Albums",
             .summary = "Return a shot to pending",
             .description = "Empties its image, job and error; a job already queued still runs.",
             .parameters = {id, index},
             .answers = {Empty(204, "Reset"), bad_index, unknown_shot}});
}

// Registers two variants of one schema: Persona for the answers of the routes below and
// PersonaRecord for the payload of the persona_updated event. Both come from PersonaSchema, so a
// new field reaches them together and they differ only in whether the lists may be null.
void AddPersonas(doc::OpenAPISpec& spec, const std::string& api) {
  spec.WithSchema("CreatePersonaRequest", doc::RecordSchema<handlers::CreatePersonaRequest>());
  spec.WithSchema("Persona", PersonaSchema(false));
  spec.WithSchema("PersonaRecord", PersonaSchema(true).WithDescription(
                                       "A persona as the persona_updated event carries it: an empty list may be "
                                       "null"));
  // The 202 carries the whole persona as recorded, still pending, and not a job id as the album
  // routes do; its id is what a client needs to follow the events or to poll getPersona. As with
  // the albums, TooManyJobs supplies the 429 for the limit set here.
  Add(spec, {.method = "post",
             .path = api + "/personas",
             .id = "createPersona",
             .tag = "Personas",
             .summary = "Create a persona",
             .description = "Records the persona as pending and queues its generation; the record then moves to "
                            "generating and ends complete or failed (in standalone mode with an AI provider; in "
                            "database mode the worker makes it). Changes arrive as persona_updated events on "
                            "channel:personas. Personas are shared by every signed-in user.",
             .body = doc::Ref("CreatePersonaRequest"),
             .answers = {Data(202, "Recorded and queued", doc::Ref("Persona")),
                         Failure(400, "The body is missing, malformed or fails validation"),
                         Failure(409, "The handle is taken (\"persona with this handle already exists\")"),
                         TooManyJobs(), NoRunner()},
             .limit = CostLimit()});
  // QueryInt writes only the default into the schema, so the cap of 100 stands in the description
  // alone. The default is 20 here against 50 for media.
  Add(spec, {.method = "get",
             .path = api + "/personas",
             .id = "listPersonas",
             .tag = "Personas",
             .summary = "List personas",
             .description = "Newest first.",
             .parameters = {QueryInt("limit", "At most this many (default 20, at most 100; a value that is not an "
                                              "integer counts as absent)",
                                     20),
                            QueryInt("offset", "Personas to skip (default 0)", 0)},
             .answers = {Data(200, "The personas", doc::RefArray("Persona"))}});
  // No 403 is listed, as personas are shared by the signed-in users and have no owner to check
  // against.
  Add(spec, {.method = "get",
             .path = api + "/personas/{id}",
             .id = "getPersona",
             .tag = "Personas",
             .summary = "One persona",
             .parameters = {PathText("id", "The persona's identifier")},
             .answers = {Data(200, "The persona", doc::Ref("Persona")),
                         Failure(404, "No such persona (\"persona not found\")")}});
}

}  // namespace

// Each group registers the schemas that its own operations name, so none of the three relies on
// another having run. The spec also needs schemas called Meta and ErrorEnvelope, because the
// answers built by Data and Failure refer to them.
void AddLibrary(doc::OpenAPISpec& spec) {
  const std::string api = "/api/korvane";
  AddMedia(spec, api);
  AddAlbums(spec, api);
  AddPersonas(spec, api);
}

}  // namespace korvane::api::openapi::full
