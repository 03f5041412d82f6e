#include "media/media.h"

namespace vantrel {

void media_scheme_handler(HttpRequest, HttpResponder respond) { respond(HttpResponse{404, {}, {}}); }

}  // namespace vantrel
