// The shape every button's work takes: busy while it runs, a failure shown
// by the page's own handler, and what always follows (after busy is cleared).
export type Work = () => Promise<unknown>;

export interface ActOptions {
  // Runs last, whether the work succeeded or not.
  after?: () => unknown;
  // This call's own failure handler, instead of the page's.
  onError?: (error: unknown) => void;
}

// Answers whether the work finished without a failure.
export type Act = (work: Work, options?: ActOptions) => Promise<boolean>;

export function actionRunner(setBusy: (busy: boolean) => void, onError: (error: unknown) => void): Act {
  return async (work, options = {}) => {
    setBusy(true);
    try {
      await work();
      return true;
    } catch (error) {
      (options.onError ?? onError)(error);
      return false;
    } finally {
      setBusy(false);
      await options.after?.();
    }
  };
}
