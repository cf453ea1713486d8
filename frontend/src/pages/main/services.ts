// The main window's long-lived parts that tools share: the task list and the
// conversion queue.
import { invoke, listen, newId } from "../../client";
import { ConversionQueue } from "../../shared/conversion_queue";
import { TaskList } from "../../shared/tasks";

export const tasks = new TaskList();
export const conversionQueue = new ConversionQueue(
  { invoke: (c, a) => invoke(c, a), listen: (e, h) => listen(e, h), newId },
  tasks,
);
