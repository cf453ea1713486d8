// Wrappers of the commands of local translation and transcription:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/translation_transcription.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// Ties each translation and transcription command to the argument keys it is read with, and holds
// no logic of its own. Live recognition starts with state and language, and its later transcribe
// and stop calls name a sessionId. Transcribing a meeting file takes a jobId instead, the same key
// cancel_meeting_transcription reads; transcribe_media has none. The model commands that act on
// one model name it by modelId.
PLOVARIX_SYNC_COMMAND(cancel_meeting_transcription, "jobId")
PLOVARIX_SYNC_COMMAND(check_transcription_engine)
PLOVARIX_SYNC_COMMAND(delete_transcription_model, "modelId")
PLOVARIX_ASYNC_COMMAND(download_transcription_model, "app", "modelId", "source")
PLOVARIX_SYNC_COMMAND(list_transcription_models)
PLOVARIX_ASYNC_COMMAND(local_translation, "app", "window", "state", "request")
PLOVARIX_SYNC_COMMAND(set_current_transcription_model, "modelId")
PLOVARIX_ASYNC_COMMAND(start_meeting_recognition, "state", "language")
PLOVARIX_ASYNC_COMMAND(start_teleprompter_recognition, "state", "language")
PLOVARIX_SYNC_COMMAND(stop_meeting_recognition, "state", "sessionId")
PLOVARIX_SYNC_COMMAND(stop_teleprompter_recognition, "state", "sessionId")
PLOVARIX_ASYNC_COMMAND(transcribe_media, "app", "inputPath", "outputDir", "language")
PLOVARIX_ASYNC_COMMAND(transcribe_meeting_media, "app", "inputPath", "outputDir", "language", "jobId")
PLOVARIX_ASYNC_COMMAND(transcribe_meeting_segment, "state", "sessionId", "samples")
PLOVARIX_ASYNC_COMMAND(transcribe_teleprompter_audio, "state", "sessionId", "samples", "prompt")

}  // namespace app::ipc::wrappers
